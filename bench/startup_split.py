"""Splits start-up into its parts from the program's own stamps
(libkav_startup_stamps.so, bench/startup_stamps.cpp) and the launcher's times,
for bench/run --split.

STAMPS holds `pid tid name nanoseconds [detail]` lines from the stamped runs;
LAUNCHES one `milliseconds pid spawn_ns seen_ns` line a run (bench_first_frame
--times, or bench/wayland.py), seen_ns being the moment frame 1 was on the
screen. A stamp that did not fire in a run ends bench/run with its name: a
toolkit whose entry points changed would otherwise drop a part silently.

A decoding thread is a thread other than the main one that decoded a frame.
"""
import collections

# (part, unit, what it is), in the order they are shown.
PARTS = [
    ("exec_to_main", "ms", "the spawn to main: loading and linking"),
    ("main_to_toolkit", "ms", "main up to QApplication's construction"),
    ("toolkit", "ms", "QApplication constructed"),
    ("window_build", "ms", "QApplication's end to the window's show()"),
    ("main_decode", "ms", "of which the main thread decoding frames itself"),
    ("main_frames", "count", "frames the main thread decoded"),
    ("join_wait", "ms", "of which waiting for the decoding threads"),
    ("show", "ms", "QWidget::show()"),
    ("to_activation", "ms", "show()'s end to the first activation"),
    ("activation_to_put", "ms", "the first activation to frame 1 sent to the X server"),
    ("put_to_screen", "ms", "frame 1 sent to the X server to seen on the screen"),
    ("activation_to_frame1", "ms", "the first activation to frame 1 on the screen"),
    ("decoding_threads", "count", "threads that decoded frames, the main thread aside"),
    ("decode_threads_start", "ms", "the spawn to the first decoding thread's start"),
    ("decode_threads_longest", "ms", "the longest of the decoding threads, start to end"),
    ("decode_end", "ms", "the spawn to the last frame decoded, on any thread"),
    ("total", "ms", "the spawn to frame 1 on the screen, with the stamps"),
]

# The stamps every run must have; on X also the picture sent to the server.
NEEDED = ("loaded", "main", "toolkit_begin", "toolkit_end", "show_begin", "show_end", "activate",
          "thread_begin", "thread_end", "decode_begin", "decode_end", "join_begin", "join_end")
NEEDED_ON_X = ("put",)
FRAMES = 18


class StampMissing(Exception):
    pass


def parts_of_run(stamps, pid, spawn, seen, on_x):
    """The parts of one run, by name: stamps are its (tid, name, ns)."""
    def ms(a, b):
        return (b - a) / 1e6

    names = {name for _, name, _ in stamps}
    for name in NEEDED + (NEEDED_ON_X if on_x else ()):
        if name not in names:
            raise StampMissing(f"the start-up stamp '{name}' never fired in the stamped run of process {pid}")
    decoded = sum(name == "decode_end" for _, name, _ in stamps)
    if decoded != FRAMES:
        raise StampMissing(f"the start-up stamp 'decode_end' fired {decoded} times in the stamped run of "
                           f"process {pid}, not once for each of the {FRAMES} frames")
    first = {}
    for tid, name, t in stamps:
        if tid == pid:
            first.setdefault(name, t)
    for name in ("main", "toolkit_begin", "toolkit_end", "show_begin", "show_end", "activate"):
        if name not in first:
            raise StampMissing(f"the start-up stamp '{name}' never fired on the main thread of process {pid}")
    out = {
        "exec_to_main": ms(spawn, first["main"]),
        "main_to_toolkit": ms(first["main"], first["toolkit_begin"]),
        "toolkit": ms(first["toolkit_begin"], first["toolkit_end"]),
        "window_build": ms(first["toolkit_end"], first["show_begin"]),
        "show": ms(first["show_begin"], first["show_end"]),
        "to_activation": ms(first["show_end"], first["activate"]),
        "activation_to_frame1": ms(first["activate"], seen),
        "total": ms(spawn, seen),
    }
    # The main thread's own decoding and its wait for the others, before show.
    decode, frames, join = 0.0, 0, 0.0
    begun = {}
    for tid, name, t in stamps:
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
    if on_x:
        puts = [t for tid, name, t in stamps if name == "put" and t >= first["activate"]]
        if not puts:
            raise StampMissing(f"the start-up stamp 'put' never fired after the activation in process {pid}")
        out["activation_to_put"] = ms(first["activate"], puts[0])
        out["put_to_screen"] = ms(puts[0], seen)
    out["decode_end"] = ms(spawn, max(t for _, name, t in stamps if name == "decode_end"))
    # The threads that decoded.
    threads = collections.defaultdict(dict)
    decoders = set()
    for tid, name, t in stamps:
        if name in ("thread_begin", "thread_end"):
            threads[tid].setdefault(name, t)
        elif name == "decode_end" and tid != pid:
            decoders.add(tid)
    for tid in decoders:
        if "thread_begin" not in threads[tid] or "thread_end" not in threads[tid]:
            raise StampMissing(f"a decoding thread of process {pid} has no thread_begin or thread_end stamp")
    out["decoding_threads"] = len(decoders)
    if decoders:
        out["decode_threads_start"] = ms(spawn, min(threads[tid]["thread_begin"] for tid in decoders))
        out["decode_threads_longest"] = max(ms(threads[tid]["thread_begin"], threads[tid]["thread_end"])
                                            for tid in decoders)
    return out


def split(stamps_path, launches_path, on_x):
    """Each part's values over the runs, by part name, with its unit and
    what it is: {part: (unit, label, [values])}, in PARTS' order."""
    by_pid = collections.defaultdict(list)
    with open(stamps_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 4:
                by_pid[int(fields[0])].append((int(fields[1]), fields[2], int(fields[3])))
    values = collections.defaultdict(list)
    with open(launches_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 4:
                continue
            pid, spawn, seen = int(fields[1]), int(fields[2]), int(fields[3])
            for name, value in parts_of_run(by_pid.get(pid, []), pid, spawn, seen, on_x).items():
                values[name].append(value)
    if not values:
        raise StampMissing(f"no stamped run in {launches_path}")
    return {part: (unit, label, values[part]) for part, unit, label in PARTS if part in values}
