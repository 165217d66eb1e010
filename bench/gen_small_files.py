#!/usr/bin/env python3
"""A folder of many small log files: FILES files (default 100,000) spread over 100 subfolders,
each a few lines of sshd, web access and firewall log with IPv4 and IPv6 addresses drawn from a
fixed pool, so that addresses repeat across files as they do in real logs.

usage: gen_small_files.py OUT_DIR [FILES] [--seed N]
"""
import os
import random
import sys


def main():
    args = [a for a in sys.argv[1:]]
    seed = 1
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    out = args[0]
    files = int(args[1]) if len(args) > 1 else 100_000
    rng = random.Random(seed)
    v4 = ["%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256), rng.randrange(256), rng.randrange(1, 255))
          for _ in range(200_000)]
    v6 = ["2001:db8:%x:%x::%x" % (rng.randrange(0x10000), rng.randrange(0x10000), rng.randrange(0x10000))
          for _ in range(50_000)]
    folders = 100
    for n in range(files):
        d = os.path.join(out, "host-%02d" % (n % folders))
        if n < folders:
            os.makedirs(d, exist_ok=True)
        lines = []
        for _ in range(rng.randrange(4, 16)):
            r = rng.random()
            if r < 0.4:
                lines.append("Oct %2d 12:%02d:%02d web sshd[%d]: Failed password for root from %s port %d ssh2\n"
                             % (rng.randrange(1, 29), rng.randrange(60), rng.randrange(60), rng.randrange(1000, 65000),
                                rng.choice(v4), rng.randrange(1024, 65535)))
            elif r < 0.8:
                lines.append('%s - - [12/Oct/2025:10:%02d:%02d +0000] "GET /index.html HTTP/1.1" 200 %d\n'
                             % (rng.choice(v4), rng.randrange(60), rng.randrange(60), rng.randrange(100, 90000)))
            else:
                lines.append("kernel: DROP IN=eth0 SRC=%s DST=%s PROTO=TCP DPT=443\n" % (rng.choice(v6), rng.choice(v4)))
        with open(os.path.join(d, "app-%06d.log" % n), "w") as f:
            f.write("".join(lines))


if __name__ == "__main__":
    main()
