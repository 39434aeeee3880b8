#!/usr/bin/perl
# Writes the MaxMind DB files that the reader is judged on, with the
# format's reference writer: both IP versions in each record size, a few
# thousand random networks (seeded: the same networks each run), records
# of every type, nested deep, long and short texts, and records shared by
# many networks, as real databases share them. The IPv6 files hold IPv4
# networks too; one of them has the writer's IPv4 aliases.
#
# usage: write_fixtures.pl OUT_DIR
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;
use Math::BigInt;

my ($out_dir) = @ARGV;
die "usage: write_fixtures.pl OUT_DIR\n" unless defined $out_dir;

my %types = (
    country      => 'map',
    names        => 'map',
    deep         => 'map',
    iso_code     => 'utf8_string',
    en           => 'utf8_string',
    de           => 'utf8_string',
    leaf         => 'utf8_string',
    long         => 'utf8_string',
    geoname_id   => 'uint32',
    n16          => 'uint16',
    n32          => 'uint32',
    n64          => 'uint64',
    n128         => 'uint128',
    i32          => 'int32',
    d            => 'double',
    f            => 'float',
    b            => 'boolean',
    by           => 'bytes',
    tags         => [ 'array', 'utf8_string' ],
    subdivisions => [ 'array', 'map' ],
    numbers      => [ 'array', 'uint64' ],
);

sub deep {
    my ($levels) = @_;
    return { leaf => "bottom $levels" } if $levels == 0;
    return { deep => deep($levels - 1), leaf => "level $levels" };
}

# A record of its own for each seed: some fields always, others now and
# then, so that maps differ in size and order.
sub record {
    my ($i) = @_;
    my %r = (
        country => {
            iso_code   => chr(65 + $i % 26) . chr(65 + int($i / 26) % 26),
            geoname_id => 1000 + $i,
            names      => { en => "Country $i", de => "Land \x{e4}\x{f6}\x{fc} $i" },
        },
    );
    $r{n16}  = $i * 997 % 65536                                     if $i % 2 == 0;
    $r{n32}  = (4294967295 - $i * 12345) % 4294967296               if $i % 3 == 0;
    $r{n64}  = Math::BigInt->new('18446744073709551615')->bsub($i)  if $i % 4 == 0;
    $r{n128} = Math::BigInt->new(2)->bpow(127)->badd($i * 7919)     if $i % 5 == 0;
    $r{n128} = Math::BigInt->new($i)                                if $i % 5 == 1;
    $r{i32}  = ($i % 2 ? -1 : 1) * ($i * 65537 % 2147483647)        if $i % 3 == 1;
    $r{d}    = $i / 8 - 3.75                                        if $i % 2 == 1;
    $r{f}    = $i / 4                                               if $i % 3 == 2;
    $r{b}    = $i % 2                                               if $i % 4 == 1;
    $r{by}   = join('', map { chr(($i * 31 + $_) % 256) } 0 .. $i % 40);
    $r{tags} = [ map { "tag $_" } 1 .. $i % 4 ];
    $r{numbers} = [ map { $_ * 1_000_000_007 } 0 .. $i % 3 ];
    $r{subdivisions} = [ map { { iso_code => "S$_", names => { en => "Sub $_" } } } 1 .. $i % 3 ];
    $r{long} = ('x' x (20 + $i * 13)) . " \x{263a}" if $i % 6 == 0;
    $r{deep} = deep(12 + $i % 20) if $i % 7 == 0;
    return \%r;
}

my @pool = map { record($_) } 0 .. 59;

sub ipv4_network {
    my $length = 8 + int(rand(25));
    my $address = join('.', map { int(rand(256)) } 1 .. 4);
    return "$address/$length";
}

sub ipv6_network {
    my $length = 16 + int(rand(113));
    my $address = join(':', map { sprintf('%x', int(rand(65536))) } 1 .. 8);
    return "$address/$length";
}

for my $case ([4, 24], [4, 28], [4, 32], [6, 24], [6, 28], [6, 32]) {
    my ($ip_version, $record_size) = @$case;
    srand(1000 * $ip_version + $record_size);
    my $alias = $ip_version == 6 && $record_size == 28 ? 1 : 0;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version               => $ip_version,
        record_size              => $record_size,
        database_type            => "Zephryn-Test-$ip_version-$record_size",
        languages                => [ 'en', 'de' ],
        description              => { en => 'random networks', de => 'zuf\x{e4}llige Netze' },
        map_key_type_callback    => sub { $types{ $_[0] } },
        remove_reserved_networks => 0,
        alias_ipv6_to_ipv4       => $alias,
    );
    for my $n (1 .. 1500) {
        my $record = $pool[ int(rand(@pool)) ];
        if ($ip_version == 4) {
            $tree->insert_network(ipv4_network(), $record);
        } elsif ($n % 2) {
            # IPv4 networks where an IPv6 tree keeps them.
            my ($address, $length) = split m{/}, ipv4_network();
            $tree->insert_network("::$address/" . (96 + $length), $record);
        } else {
            $tree->insert_network(ipv6_network(), $record);
        }
    }
    my $path = "$out_dir/v$ip_version-$record_size.mmdb";
    open my $fh, '>:raw', $path or die "$path: $!\n";
    $tree->write_tree($fh);
    close $fh or die "$path: $!\n";
}
