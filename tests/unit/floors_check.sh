#!/bin/sh
# The folders of the product use each other one way: programs -> library ->
# platform, with the reply table beneath the web programs. This check names,
# as file:line, each include and each link that goes against that, and fails
# when there is one:
#   - platform/ includes only its own headers;
#   - web_replies/ includes nothing of ours but its own and the request
#     frame's refusal codes (platform/cgi_refusal/, a header of plain ints
#     that stands alone for it, and includes nothing of ours);
#   - mariadb_lib/ includes only its own and the platform's;
#   - web_admin_replies/ and platform_programs/ include the platform's, the
#     reply table's and web_admin_replies/, never the library's or a
#     product program's;
#   - a product program (programs/X/) includes its own, programs/shared/,
#     the library's, the platform's and the replies', never another
#     program's folder nor platform_programs/, and no header that the
#     library calls internal (its first line says "Internal to the library"
#     or "Inside the library");
#   - a CMakeLists.txt of programs/X/ or platform_programs/ links no library
#     made in another program's folder.
# Headers are included by their name alone, so a header is known by its
# name: two of ours with one name fail too. A quoted include that is none of
# ours (the generated pakyard_layout.h) is free to all.
#
# Usage: floors_check.sh SOURCE_ROOT
root=${1:?usage: floors_check.sh SOURCE_ROOT}
cd "$root" || exit 2
dirs="platform mariadb_lib web_replies web_admin_replies programs platform_programs"
files=$(find $dirs -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt | sort)
[ -n "$files" ] || { echo "no product sources under $root" >&2; exit 2; }
# shellcheck disable=SC2086
perl -e '
    use strict;
    my @files = @ARGV;
    my $found = 0;
    # The folder a file belongs to: programs/X for a program, the refusal
    # codes apart from the rest of the platform, else the top one.
    sub folder { my ($p) = @_; $p =~ m{^(programs/[^/]+|platform/cgi_refusal|[^/]+)/} ? $1 : "" }
    my (%home, %internal, %made_in);
    for my $f (@files) {
        if ($f =~ m{([^/]+\.h)$}) {
            my $name = $1;
            if (exists $home{$name}) {
                print "$f:1: the header name $name is also $home{$name}/$name\n";
                $found = 1;
                next;
            }
            $home{$name} = folder($f);
            if (open(my $fh, "<", $f)) {
                my $first = <$fh> // "";
                $internal{$name} = 1 if $first =~ m{^//\s*(?:Internal to|Inside) the library};
                close $fh;
            }
        } elsif ($f =~ m{CMakeLists\.txt$} && open(my $fh, "<", $f)) {
            while (<$fh>) { $made_in{$1} = folder($f) if /^\s*add_library\(\s*([\w-]+)/ }
            close $fh;
        }
    }
    my %reply = map { $_ => 1 } qw(web_replies web_admin_replies platform);
    # Whether a file of folder $from may include a header of folder $to.
    sub may_include {
        my ($from, $to) = @_;
        return 1 if $from eq $to;
        return 0 if $from eq "platform/cgi_refusal";
        if ($to eq "platform/cgi_refusal") { return 1 if $from eq "web_replies"; $to = "platform" }
        return 1 if $from eq "platform" && $to eq "platform";
        return 0 if $from eq "platform" || $from eq "web_replies";
        return $to eq "platform" if $from eq "mariadb_lib";
        return $reply{$to} ? 1 : 0 if $from eq "web_admin_replies" || $from eq "platform_programs";
        return $reply{$to} || $to eq "mariadb_lib" || $to eq "programs/shared" if $from =~ m{^programs/};
        return 0;
    }
    for my $f (@files) {
        my $from = folder($f);
        open(my $fh, "<", $f) or next;
        if ($f =~ /CMakeLists\.txt$/) {
            next unless $from =~ m{^programs/|^platform_programs$};
            my $text = do { local $/; <$fh> };
            close $fh;
            while ($text =~ /target_link_libraries\(\s*[\w-]+([^)]*)\)/g) {
                my ($args, $at) = ($1, $-[0]);
                my $lineno = 1 + (substr($text, 0, $at) =~ tr/\n//);
                for my $lib ($args =~ /([\w-]+)/g) {
                    my $to = $made_in{$lib} // next;
                    next if $to eq $from || $to !~ m{^programs/|^platform_programs$} || $to eq "programs/shared";
                    print "$f:$lineno: links $lib, made in $to/\n";
                    $found = 1;
                }
            }
            next;
        }
        while (my $line = <$fh>) {
            next unless $line =~ /^\s*#\s*include\s*"([^"]+)"/;
            my $name = $1;
            my $to = $home{$name} // next;
            if (!may_include($from, $to)) {
                print "$f:$.: $from/ includes $to/$name\n";
                $found = 1;
            } elsif ($from =~ m{^programs/} && $internal{$name}) {
                print "$f:$.: includes $name, internal to the library\n";
                $found = 1;
            }
        }
        close $fh;
    }
    print STDERR "includes or links against the floors (programs -> mariadb_lib -> platform)\n" if $found;
    exit $found;
' $files
