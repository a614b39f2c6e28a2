#!/usr/bin/env python3
"""Times the first rank request of a fresh JorvalenRankerCLI against warm ones.

Each run starts the program, waits --delay seconds (a host sends its first request a moment after
starting the ranker), sends one rank request and times its reply, then times --warm more copies.
Prints p50/p99 of the first reply over all runs beside p50/p99 of the warm replies.

    python3 bench/cold-start.py build/bin/JorvalenRankerCLI [--runs 10] [--delay 0.5] [--language sq]
"""
import argparse
import json
import os
import select
import subprocess
import time

RANK = json.dumps({
    "prefix": "Thanks for the update. I think we should ", "context": "", "language": "en",
    "partial": "", "maxWords": 4, "appName": "Mail",
    "candidates": [
        {"text": "meet on Monday", "totalLogProbability": -3.0, "tokenCount": 5,
         "branchProbability": 0.4, "finishReason": "phraseBoundary"},
        {"text": "go home", "totalLogProbability": -1.5, "tokenCount": 2,
         "branchProbability": 0.3, "finishReason": "endOfGeneration"},
        {"text": "<|im_end|>", "totalLogProbability": -0.2, "tokenCount": 1,
         "branchProbability": 0.2, "finishReason": "stopSequence"},
        {"text": "talk about the timeline and budget", "totalLogProbability": -4.0,
         "tokenCount": 7, "branchProbability": 0.25, "finishReason": "wordLimit"},
    ]})


def reply_time(proc, line):
    start = time.monotonic()
    proc.stdin.write((line + "\n").encode())
    proc.stdin.flush()
    out = b""
    while not out.endswith(b"\n"):
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        if not ready:
            raise RuntimeError("no reply within 30 s")
        out += os.read(proc.stdout.fileno(), 65536)
    return (time.monotonic() - start) * 1000, out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--delay", type=float, default=0.5)
    parser.add_argument("--warm", type=int, default=50)
    parser.add_argument("--language", default="en", help='the request\'s "language"')
    args = parser.parse_args()
    request = json.loads(RANK)
    request["language"] = args.language
    line = json.dumps(request)
    first, warm = [], []
    for _ in range(args.runs):
        proc = subprocess.Popen([args.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        time.sleep(args.delay)
        ms, out = reply_time(proc, line)
        first.append(ms)
        for _ in range(args.warm):
            warm.append(reply_time(proc, line)[0])
        proc.stdin.close()
        proc.wait()
    print("last reply:", out.decode().strip())
    print("first replies (ms):", " ".join("%.1f" % v for v in first))
    print("first request %.1f s after start: p50 %.2f ms, p99 %.2f ms (%d runs)"
          % (args.delay, percentile(first, 50), percentile(first, 99), len(first)))
    print("warm requests: p50 %.2f ms, p99 %.2f ms (%d requests)"
          % (percentile(warm, 50), percentile(warm, 99), len(warm)))
    print("bound (5 x warm p50 + 20 ms): %.2f ms" % (5 * percentile(warm, 50) + 20))


if __name__ == "__main__":
    main()
