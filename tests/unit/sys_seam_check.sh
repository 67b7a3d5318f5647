#!/bin/sh
# Every system call of the product that writes a file, makes or removes a
# name, syncs, or starts a process goes through the seam of
# platform/sys_calls.h, so that the fault tests can make it fail or kill the
# process before it. This check names, as file:line, each such call made
# raw in the product's sources (platform/, mariadb_lib/, programs/,
# platform_programs/, web_admin_replies/; tests and benchmarks may call the
# system directly) and fails when there is one.
#
# What counts: rename, renameat, renameat2, fsync, fdatasync, syncfs, fork,
# vfork, unlink, unlinkat, rmdir, mkdir, mkdirat, link, linkat, mkstemp,
# mkostemp, mkdtemp, creat; open and openat with a flag that writes or
# creates (on the call's own line); fopen for writing. Not counted: comments,
# a /dev/null opened for a child's standard files, and a line marked
# "seam-exempt" (its comment says why it must not be a step of the seam).
#
# Usage: sys_seam_check.sh SOURCE_ROOT
root=${1:?usage: sys_seam_check.sh SOURCE_ROOT}
cd "$root" || exit 2
files=$(find platform mariadb_lib programs platform_programs web_admin_replies -name '*.cpp' -o -name '*.h' | sort)
[ -n "$files" ] || { echo "no product sources under $root" >&2; exit 2; }
# shellcheck disable=SC2086
perl -ne '
    BEGIN { $found = 0 }
    $ARGV eq "platform/sys_calls.cpp" and next;
    my $code = $_;
    $code =~ s{//.*}{};
    next if /seam-exempt/ || $code =~ m{"/dev/null"};
    my $pre = qr/(?<![\w.>:])(?:::)?/;
    my $bad = $code =~ /$pre(?:rename|renameat2?|f(?:data)?sync|syncfs|v?fork|unlink(?:at)?|rmdir|mkdir(?:at)?|link(?:at)?|mks?temp|mkostemp|mkdtemp|creat)\s*\(/
        || ($code =~ /$pre(?:open|openat|open64)\s*\(/ && $code =~ /\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b/)
        || $code =~ /${pre}fopen\s*\([^,]*,\s*"[^"]*[wa+]/;
    if ($bad) { print "$ARGV:$.: $_"; $found = 1 }
    close ARGV if eof;
    END {
        print STDERR "raw system calls outside the seam of platform/sys_calls.h (route them through a Sys_ call)\n"
            if $found;
        exit $found;
    }
' $files
