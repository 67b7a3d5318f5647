// The failed replies of the web programs, for the pages: made by
// make-replies-js from web_replies/reply_table.cpp; do not edit. After a
// change of the table: build-test/build-tools/make-replies-js > package/www/replies.js
'use strict';

// Key, "error_code", the fixed "error_msg" text (null: none) and whether
// a number follows that text.
const REPLIES = [
  { key: 'SESSION', code: 5000, text: null, numbered: false },
  { key: 'NOT_ADMIN', code: 5053, text: null, numbered: false },
  { key: 'UNKNOWN_ACT', code: 5301, text: null, numbered: false },
  { key: 'NO_UPGRADE_PASSWORD', code: 5302, text: null, numbered: false },
  { key: 'MISSING_LOGIN', code: 5303, text: null, numbered: false },
  { key: 'WRONG_LOGIN', code: 5014, text: null, numbered: false },
  { key: 'LOCKED_OUT', code: 5015, text: null, numbered: false },
  { key: 'NO_SERVER', code: 5039, text: null, numbered: false },
  { key: 'FAILED', code: 5052, text: null, numbered: false },
  { key: 'STATE_UNAVAILABLE', code: 5055, text: null, numbered: false },
  { key: 'REGISTRY_INVALID', code: 5302, text: 'The parameters are invalid', numbered: false },
  { key: 'BAD_ENABLE', code: 5303, text: 'enable', numbered: false },
  { key: 'BAD_PORT', code: 5303, text: 'port', numbered: false },
  { key: 'BAD_REMOTE_ACCESS', code: 5303, text: 'remote_access', numbered: false },
  { key: 'BAD_LOG_LINES', code: 5303, text: 'lines', numbered: false },
  { key: 'NO_DATA', code: 5005, text: 'No available data', numbered: false },
  { key: 'GET_READ_FAILED', code: 5006, text: 'get', numbered: false },
  { key: 'SET_READ_FAILED', code: 5006, text: 'get mysqld setting is fail', numbered: false },
  { key: 'WRONG_ROOT_PASSWORD', code: 5014, text: 'The password is incorrect.', numbered: false },
  { key: 'RESET_BUSY', code: 5022, text: 'reset the mysqld root password was in progress', numbered: false },
  { key: 'REINIT_BUSY', code: 5022, text: 're-initialize mysqld database was in progress', numbered: false },
  { key: 'PORT_TAKEN', code: 5032, text: 'port is already in use', numbered: false },
  { key: 'PORT_IN_USE', code: 5032, text: 'Port in use.', numbered: false },
  { key: 'START_TIMEOUT', code: 5036, text: 'Start MySQL Server timeout', numbered: false },
  { key: 'STOP_TIMEOUT', code: 5037, text: 'Stop MySQL Server timeout', numbered: false },
  { key: 'RESTART_TIMEOUT', code: 5038, text: 'Restart MySQL Server timeout', numbered: false },
  { key: 'PORT_RESERVED', code: 5048, text: 'Port is reserved.', numbered: false },
  { key: 'PORT_MOVE_FAILED', code: 5401, text: 'Fail to set port', numbered: true },
  { key: 'SAVE_FAILED', code: 5401, text: 'set mysqld setting is fail', numbered: false },
  { key: 'RESET_FAILED', code: 5401, text: 'reset_pw', numbered: false },
  { key: 'REINIT_FAILED', code: 5401, text: 'init_db', numbered: false },
  { key: 'PASSWORD_PREP_FAILED', code: 5401, text: 'cant get escaped password.', numbered: false },
  { key: 'UPGRADE_NOT_STARTED', code: 5401, text: 'upgrade failed.', numbered: true },
  { key: 'START_FAILED', code: 5401, text: 'Start MySQL Server failed', numbered: false },
  { key: 'STOP_FAILED', code: 5401, text: 'Stop MySQL Server failed', numbered: false },
  { key: 'RESTART_FAILED', code: 5401, text: 'Restart MySQL Server failed', numbered: false },
  { key: 'BACKUP_FAILED', code: 5401, text: 'backup failed', numbered: true },
  { key: 'EXAMINE_FAILED', code: 5401, text: 'examine failed', numbered: true },
  { key: 'RESTORE_FAILED', code: 5401, text: 'restore failed', numbered: true },
  { key: 'LOG_UNREADABLE', code: 5401, text: 'log', numbered: true },
  { key: 'OUT_OF_MEMORY', code: 5402, text: 'Out of memory', numbered: false },
  { key: 'UPGRADE_SERVER_STOPPED', code: 5401, text: 'The database server is not running.', numbered: false },
  { key: 'BAD_NEW_PASSWORD', code: 5302, text: 'new_password', numbered: false },
  { key: 'BAD_REPLACED_NAME', code: 5302, text: 'replaced_data', numbered: false },
  { key: 'REPLACED_DATA_FAILED', code: 5401, text: 'replaced_data', numbered: true },
  { key: 'BAD_EVENT_FILTER', code: 5303, text: 'filter', numbered: false },
  { key: 'REMEDY_NOT_CURRENT', code: 5420, text: 'remedy does not fit the cause', numbered: false },
  { key: 'RECOVERY_MODE', code: 5421, text: 'refused in recovery mode', numbered: false },
  { key: 'BAD_RECOVERY_LEVEL', code: 5303, text: 'level', numbered: false },
  { key: 'NOT_IN_RECOVERY', code: 5422, text: 'not in recovery mode', numbered: false },
  { key: 'REMEDY_FAILED', code: 5401, text: 'remedy failed', numbered: true },
  { key: 'DB_BACKUP_BUSY', code: 5430, text: 'A backup or restore is in progress', numbered: false },
  { key: 'DB_BACKUP_NOT_STARTED', code: 5431, text: 'backup not started', numbered: true },
  { key: 'DB_BACKUP_UNKNOWN', code: 5432, text: 'No such backup', numbered: false },
  { key: 'DB_RESTORE_FAILED', code: 5433, text: 'database restore failed', numbered: true },
  { key: 'DB_DELETE_FAILED', code: 5434, text: 'backup not deleted', numbered: true },
  { key: 'DB_UNKNOWN_DATABASE', code: 5435, text: 'No such database', numbered: false },
  { key: 'DB_EXPORT_FAILED', code: 5436, text: 'export failed', numbered: true },
  { key: 'DB_BAD_SETTINGS', code: 5437, text: 'backup settings', numbered: false },
  { key: 'DB_SETTINGS_FAILED', code: 5438, text: 'backup settings not saved', numbered: true },
  { key: 'START_PENDING', code: 5440, text: 'Start in progress', numbered: false },
  { key: 'DB_RESTORE_UNVERIFIED', code: 5441, text: 'Backup not verified', numbered: false },
  { key: 'DB_RESTORE_NO_SPACE', code: 5442, text: 'Not enough disk space', numbered: false },
  { key: 'DB_BACKUP_REJECTED', code: 5443, text: 'Backup failed its check', numbered: false },
  { key: 'DB_LIST_FAILED', code: 5444, text: 'database list failed', numbered: true },
  { key: 'NOT_OPTION_FILE', code: 5423, text: 'not an option file of the package', numbered: false },
  { key: 'OPTION_LINE_CHANGED', code: 5424, text: 'line no longer holds the option', numbered: false },
  { key: 'UNDO_LINE_CHANGED', code: 5425, text: 'line changed since it was commented out', numbered: false },
  { key: 'NOTHING_TO_UNDO', code: 5426, text: 'no commented-out line to put back', numbered: false },
  { key: 'BAD_MAX_CONNECTIONS', code: 5303, text: 'max_connections', numbered: false },
  { key: 'BAD_USER_NAME', code: 5303, text: 'username', numbered: false },
  { key: 'BAD_USER_PASSWORD', code: 5303, text: 'password', numbered: false },
  { key: 'BAD_USER_LEVEL', code: 5303, text: 'admin', numbered: false },
  { key: 'PASSWORD_IN_URL', code: 5303, text: 'password in the URL', numbered: false },
  { key: 'USER_EXISTS', code: 5450, text: 'Login exists', numbered: false },
  { key: 'USER_UNKNOWN', code: 5451, text: 'No such login', numbered: false },
  { key: 'LAST_ADMIN', code: 5452, text: 'The last administrator stays', numbered: false },
  { key: 'USERS_FAILED', code: 5453, text: 'logins failed', numbered: true },
];

// The key of a failed reply, from its code and fixed text; null when no
// program prints such a reply.
function replyKey(reply) {
  const msg = typeof reply.error_msg === 'string' ? reply.error_msg : null;
  const bare = msg === null ? null : msg.replace(/ \(-?[0-9]+\)$/, '');
  const entry = REPLIES.find((r) => r.code === reply.error_code &&
    (r.numbered ? msg !== bare && r.text === bare : r.text === msg));
  return entry ? entry.key : null;
}
