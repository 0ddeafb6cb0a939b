#!/usr/bin/env python3
"""Splits start-up into its parts from the program's own stamps
(libkav_startup_stamps.so) and the launcher's times.

    bench/startup_split.py STAMPS LAUNCHES [PREFIX]

STAMPS holds `pid tid name nanoseconds [detail]` lines from the stamped runs;
LAUNCHES one `milliseconds pid spawn_ns seen_ns` line a run (bench_first_frame
--times, or bench/wayland.py), seen_ns being the moment frame 1 was on the
screen. Prints, as bench/run does, the median, the spread and the count of each
part over the runs, named PREFIX<part> (PREFIX is startup_split_ unless given):

    exec_to_main            the spawn to main: loading and linking
    main_to_toolkit         main up to QApplication's construction
    toolkit                 QApplication constructed
    window_build            QApplication's end to the window's show()
    main_decode             frames the main thread decoded itself, in all
    main_frames             how many
    join_wait               the main thread waiting for the decoding to end
    show                    show()
    to_activation           show()'s end to the first activation
    activation_to_frame1    the first activation to frame 1 on the screen
    activation_to_put       the first activation to the first picture sent to
                            the X server after it, frame 1's (X only)
    put_to_screen           that picture sent to it seen on the screen
    decode_threadN_start    exec to the start of decoding thread N
    decode_threadN          thread N from its start to its end
    decode_threadN_frames   frames thread N decoded
    decode_end              exec to the last frame decoded, on any thread
    total                   exec to frame 1 on the screen, with the stamps

A decoding thread is a thread that decoded a frame; threads are numbered in
the order they started.
"""
import collections
import statistics
import sys


def parts_of_run(stamps, pid, spawn, seen):
    """The parts of one run: stamps are its (tid, name, ns, detail)."""
    ms = lambda a, b: (b - a) / 1e6  # noqa: E731
    main = stamps
    first = {}
    for tid, name, t, _ in main:
        if tid == pid:
            first.setdefault(name, t)
    need = ("main", "toolkit_begin", "toolkit_end", "show_begin", "show_end")
    if any(n not in first for n in need):
        return None
    out = {
        "exec_to_main": ms(spawn, first["main"]),
        "main_to_toolkit": ms(first["main"], first["toolkit_begin"]),
        "toolkit": ms(first["toolkit_begin"], first["toolkit_end"]),
        "window_build": ms(first["toolkit_end"], first["show_begin"]),
        "show": ms(first["show_begin"], first["show_end"]),
        "total": ms(spawn, seen),
    }
    # The main thread's own decoding and its wait for the others, before show.
    decode, frames, join = 0.0, 0, 0.0
    begun = {}
    for tid, name, t, _ in main:
        if tid != pid or t > first["show_begin"]:
            continue
        if name in ("decode_begin", "join_begin"):
            begun[name] = t
        elif name == "decode_end" and "decode_begin" in begun:
            decode += ms(begun.pop("decode_begin"), t)
            frames += 1
        elif name == "join_end" and "join_begin" in begun:
            join += ms(begun.pop("join_begin"), t)
    out.update(main_decode=decode, main_frames=frames, join_wait=join)
    if "activate" in first:
        out["to_activation"] = ms(first["show_end"], first["activate"])
        out["activation_to_frame1"] = ms(first["activate"], seen)
        puts = [t for tid, name, t, _ in main if name == "put" and t >= first["activate"]]
        if puts:
            out["activation_to_put"] = ms(first["activate"], puts[0])
            out["put_to_screen"] = ms(puts[0], seen)
    # Each thread that decoded.
    threads = collections.defaultdict(dict)
    decoded = collections.Counter()
    ends = []
    for tid, name, t, _ in main:
        if name in ("thread_begin", "thread_end"):
            threads[tid].setdefault(name, t)
        elif name == "decode_end":
            ends.append(t)
            if tid != pid:
                decoded[tid] += 1
    order = sorted((threads[tid].get("thread_begin", 0), tid) for tid in decoded)
    for n, (_, tid) in enumerate(order, 1):
        th = threads[tid]
        if "thread_begin" in th:
            out[f"decode_thread{n}_start"] = ms(spawn, th["thread_begin"])
            if "thread_end" in th:
                out[f"decode_thread{n}"] = ms(th["thread_begin"], th["thread_end"])
        out[f"decode_thread{n}_frames"] = decoded[tid]
    if ends:
        out["decode_end"] = ms(spawn, max(ends))
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    prefix = sys.argv[3] if len(sys.argv) > 3 else "startup_split_"
    stamps = []
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) >= 4:
            stamps.append((int(f[0]), int(f[1]), f[2], int(f[3]), f[4] if len(f) > 4 else ""))
    by_pid = collections.defaultdict(list)
    for pid, tid, name, t, detail in stamps:
        by_pid[pid].append((tid, name, t, detail))
    values = collections.defaultdict(list)
    runs = 0
    for line in open(sys.argv[2]):
        f = line.split()
        if len(f) < 4:
            continue
        pid, spawn, seen = int(f[1]), int(f[2]), int(f[3])
        parts = parts_of_run(by_pid.get(pid, []), pid, spawn, seen)
        if parts is None:
            continue
        runs += 1
        for name, value in parts.items():
            values[name].append(value)
    if not runs:
        sys.exit("startup_split.py: no stamped run was complete")
    for name, v in values.items():
        unit = "count" if name.endswith("frames") else "ms"
        full = prefix + name + ("" if unit == "count" else "_ms")
        print(f"{full} {statistics.median(v):.4g} {unit}")
        print(f"{full}_min {min(v):.4g} {unit}")
        print(f"{full}_max {max(v):.4g} {unit}")
        print(f"{full}_runs {len(v)} count")


if __name__ == "__main__":
    main()
