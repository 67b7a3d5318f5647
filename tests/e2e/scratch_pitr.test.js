'use strict';
const { fx, base, shot, step, logIn, OUT, path } = require('./fixture');
async function el(name) {
  for (const w of [1280, 375]) {
    await fx.page.setViewportSize({ width: w, height: 900 });
    await fx.page.locator('#pitr-section').screenshot({ path: path.join(OUT, `el-${name}-${w}.png`) });
  }
  await fx.page.setViewportSize({ width: 1280, height: 900 });
}
step('look', async () => {
  await logIn(fx.admin);
  await shot('card');
  await el('card');
  await fx.page.locator('#status').screenshot({ path: path.join(OUT, 'el-status.png') });
  await fx.page.check('#pitr-by-statement');
  await fx.page.waitForTimeout(1000);
  await el('statement');
});
