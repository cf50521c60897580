#!/usr/bin/env python3
"""Runs the decoder measurements (KivDecodeBench, KivLogBench) beside the ffmpeg tool on the
same files in one run, and prints one table; writes every sample and figure as JSON.

Each figure is measured RUNS times in separate processes, interleaved with its ffmpeg yardstick;
the table shows the median and, in brackets, the spread (min-max) over the runs. CPU time is
the process's own (user + system), which a busy machine disturbs much less than wall time."""

import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time

CLIPS = ["h264_1080p.mp4", "h264_720p.mp4", "mjpeg_720p.avi"]
H264 = CLIPS[:2]
STEP_POSITIONS = {"h264_1080p.mp4": 6, "h264_720p.mp4": 8, "mjpeg_720p.avi": 12}
JUMP_TARGETS, JUMP_SEED = 20, 2026
MEMORY_BACKSTEPS = {"h264_720p.mp4": 20, "mjpeg_720p.avi": 0}  # 0: back to the start
# Steps back from the last picture: one group of pictures at 1080p, and a steady walk over six
# groups at 720p, where the kept pictures exceed the budget and are dropped on the way.
BACKWALK = {"h264_1080p.mp4": 250, "h264_720p_60s.mp4": 1499}
FFMPEG_DEFAULT_THREADS = ["ffmpeg", "-nostdin", "-hide_banner", "-benchmark"]
FFMPEG = FFMPEG_DEFAULT_THREADS + ["-threads", "1"]
# The RGB yardstick converts on one thread too (ffmpeg's scale filter would use threads).
FFMPEG_BGRA = ["-filter_threads", "1", "-pix_fmt", "bgra"]
# The same with the scaler flags the library's converter uses (exact rows, accurate rounding).
FFMPEG_BGRA_EXACT = FFMPEG_BGRA + ["-sws_flags", "bicubic+accurate_rnd"]
TARGETS = {"decode": 0.95, "rgb": 0.90, "below_level_ns": 10.0, "index_share": 0.05}
# The session at a person's pace (bench/BenchSession.h): the same calls on the same pictures
# from one seed in each configuration, Kiv's and FFMS2's, with 150 ms pauses between calls.
SESSION_CLIP, SESSION_SEED, SESSION_ROUNDS = "h264_1080p_120s.mp4", 2026, 25
SESSION_CONFIGS = [  # name, column heading, program, options
    ("kiv_default", "Kiv default", "kiv", []),
    ("kiv_background_off", "Kiv background off", "kiv", ["--background=off"]),
    ("kiv_threads1", "Kiv 1 thread", "kiv", ["--background=off", "--threads=1"]),
    ("ffms2_threads1", "FFMS2 1 thread", "ffms", ["--threads=1"]),
    ("ffms2_threads0", "FFMS2 all cores", "ffms", ["--threads=0"]),
]
SESSION_KINDS = [  # as BenchSession.h names them, in the table's order
    ("go_to_picture", "go to picture"),
    ("forward_step", "forward step"),
    ("first_step_back", "first step back after forward steps"),
    ("later_steps_back", "later steps back"),
    ("step_back_from_key_frame", "step back from a key frame reached by a key-frame step"),
    ("next_key_frame", "key-frame step forward"),
    ("previous_key_frame", "key-frame step back"),
]
# One group of pictures decoded on one thread: the yardstick for going to a picture.
GROUP_PICTURES = 250
PARTS = ["decode", "step", "jump", "memory", "log", "session", "strip", "compare"]
# Two identical files scanned for their first difference, against the ffmpeg tool's PSNR
# filter over the same two files on its default threads.
COMPARE_CLIPS = ("h264_1080p.mp4", "h264_1080p_copy.mp4")
COMPARE_TARGET = 0.8
# Paints of the Frame Browser's analysis strip per run (FrameStripBench), and its budget.
STRIP_PAINTS, STRIP_PAINT_MS = 1000, 5.0


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: {' '.join(args)} failed:\n{done.stderr[-2000:]}")
    return done


class Bench:
    def __init__(self, build, media):
        self.decode_bench = os.path.join(build, "bench", "KivDecodeBench")
        self.log_bench = os.path.join(build, "bench", "KivLogBench")
        self.ffms_bench = os.path.join(build, "bench", "FfmsSessionBench")
        self.strip_bench = os.path.join(build, "bench", "FrameStripBench")
        self.media = media

    def kiv(self, *args):
        args = [str(a) for a in args]
        args[1] = os.path.join(self.media, args[1])
        return json.loads(run([self.decode_bench] + args).stdout)

    def ffms(self, *args):
        args = [str(a) for a in args]
        args[0] = os.path.join(self.media, args[0])
        return json.loads(run([self.ffms_bench] + args).stdout)

    def ffmpeg(self, clip, extra, command=FFMPEG):
        err = run(command + ["-i", os.path.join(self.media, clip)] + extra + ["-f", "null", "-"]).stderr
        bench = re.search(r"bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s", err)
        frames = re.findall(r"frame=\s*(\d+)", err)
        if not bench or not frames:
            sys.exit(f"bench: no figures in the ffmpeg output for {clip}:\n{err[-2000:]}")
        return {"frames": int(frames[-1]), "cpu": float(bench[1]) + float(bench[2]),
                "wall": float(bench[3])}


def spread(values):
    """Median and min-max of a list."""
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def p95(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.95 * len(ordered)) - 1)]


def measure_decode(bench, runs):
    kinds = {  # name: how to run it once
        "kiv_plain": lambda c: bench.kiv("decode", c, "plain"),
        "kiv_plain_threads": lambda c: bench.kiv("decode", c, "plain", "0"),
        "kiv_ptr": lambda c: bench.kiv("decode", c, "ptr"),
        "kiv_copy": lambda c: bench.kiv("decode", c, "copy"),
        "ffmpeg_null": lambda c: bench.ffmpeg(c, []),
        "ffmpeg_null_threads": lambda c: bench.ffmpeg(c, [], FFMPEG_DEFAULT_THREADS),
        "ffmpeg_bgra": lambda c: bench.ffmpeg(c, FFMPEG_BGRA),
        "ffmpeg_bgra_exact": lambda c: bench.ffmpeg(c, FFMPEG_BGRA_EXACT),
    }
    results = {}
    for clip in CLIPS:
        samples = {k: [] for k in kinds}
        for r in range(runs):
            log(f"  decode {clip} run {r + 1}/{runs}")
            order = list(kinds)
            order = order[r % len(order):] + order[:r % len(order)]  # spread any drift
            for k in order:
                samples[k].append(kinds[k](clip))
        frames = {k: {s["frames"] for s in v} for k, v in samples.items()}
        if len(set().union(*frames.values())) != 1:
            log(f"  note: picture counts differ on {clip}: {frames}")

        def fps(k, clock):
            return [s["frames"] / s[clock] for s in samples[k]]

        def ratio(k, ref, clock):
            # Per run: the two were measured next to each other.
            return [(a["frames"] / a[clock]) / (b["frames"] / b[clock])
                    for a, b in zip(samples[k], samples[ref])]

        figures = {k: {"fps_cpu": spread(fps(k, "cpu")), "fps_wall": spread(fps(k, "wall"))}
                   for k in kinds}
        pairs = {"decode": ("kiv_plain", "ffmpeg_null"),
                 "decode_threads": ("kiv_plain_threads", "ffmpeg_null_threads"),
                 "ptr": ("kiv_ptr", "ffmpeg_bgra"),
                 "copy": ("kiv_copy", "ffmpeg_bgra"),
                 "ptr_exact": ("kiv_ptr", "ffmpeg_bgra_exact"),
                 "copy_exact": ("kiv_copy", "ffmpeg_bgra_exact")}
        ratios = {name: {"cpu": spread(ratio(a, b, "cpu")), "wall": spread(ratio(a, b, "wall"))}
                  for name, (a, b) in pairs.items()}
        results[clip] = {"frames": samples["kiv_plain"][0]["frames"], "figures": figures,
                         "ratios": ratios, "samples": samples}
    return results


def repeat(runs, label, measure):
    """The outputs of RUNS calls of measure, one after the other."""
    outs = []
    for r in range(runs):
        log(f"  {label} run {r + 1}/{runs}")
        outs.append(measure())
    return outs


def op_figures(per_run, clock):
    """Per run median and p95 of one operation's times, over the runs."""
    medians = [statistics.median(s[clock]) for s in per_run]
    p95s = [p95(s[clock]) for s in per_run]
    return {"median": spread(medians), "p95": spread(p95s)}


def measure_step(bench, runs):
    results = {}
    for clip in CLIPS:
        outs = repeat(runs, f"step {clip}", lambda: bench.kiv("step", clip, STEP_POSITIONS[clip]))
        res = {"positions": STEP_POSITIONS[clip], "gop_frames": outs[0]["gop_frames"]}
        for op in ["previous_frame", "next_key_frame", "previous_key_frame", "gop"]:
            res[op] = {c: op_figures([o[op] for o in outs], c) for c in ("cpu", "wall")}
        res["backstep_per_gop"] = {
            c: spread([statistics.median(o["previous_frame"][c]) / o["gop"][c][0] for o in outs])
            for c in ("cpu", "wall")}
        res["samples"] = outs
        results[clip] = res
    return results


def measure_jump(bench, runs):
    results = {}
    for clip in H264:
        outs = repeat(runs, f"jump {clip}",
                      lambda: bench.kiv("jump", clip, JUMP_TARGETS, JUMP_SEED))
        results[clip] = {c: op_figures([o["jump"] for o in outs], c) for c in ("cpu", "wall")}
        results[clip]["samples"] = outs
    return results


def measure_memory(bench, runs):
    results = {}
    for clip, back in MEMORY_BACKSTEPS.items():
        outs = repeat(runs, f"memory {clip}", lambda: bench.kiv("memory", clip, back))
        res = {}
        for phase in ("forward", "backward"):
            growth = [o[phase]["rss_2n_kib"] - o[phase]["rss_n_kib"] for o in outs]
            res[phase] = {"steps": outs[0][phase]["steps"],
                          "rss_n_kib": spread([o[phase]["rss_n_kib"] for o in outs]),
                          "rss_2n_kib": spread([o[phase]["rss_2n_kib"] for o in outs]),
                          "hwm_2n_kib": spread([o[phase]["hwm_2n_kib"] for o in outs]),
                          "growth_kib": spread(growth)}
        res["samples"] = outs
        results[clip] = res
    return results


def measure_index(bench, runs, decode):
    """Building the frame index, against the decode loop of the same clip (same run number)."""
    results = {}
    for clip in CLIPS:
        outs = repeat(runs, f"index {clip}", lambda: bench.kiv("index", clip))
        loops = decode[clip]["samples"]["kiv_plain"]
        share = {c: spread([o[c] / loops[i % len(loops)][c] for i, o in enumerate(outs)])
                 for c in ("cpu", "wall")}
        results[clip] = {"cpu": spread([o["cpu"] for o in outs]),
                         "wall": spread([o["wall"] for o in outs]),
                         "decode_cpu": spread([s["cpu"] for s in loops]),
                         "share": share, "samples": outs}
    return results


def measure_backwalk(bench, runs, step):
    """Steps back from the last picture against forward steps and one GOP's decoding."""
    results = {}
    for clip, steps in BACKWALK.items():
        outs = repeat(runs, f"backwalk {clip}", lambda: bench.kiv("backwalk", clip, steps))
        res = {"steps": steps}
        for c in ("cpu", "wall"):
            fwd = [statistics.median(o["forward"][c]) for o in outs]
            back = [statistics.median(o["backward"][c]) for o in outs]
            res[c] = {"forward_median": spread(fwd), "back_median": spread(back),
                      "back_p95": spread([p95(o["backward"][c]) for o in outs]),
                      "ratio": spread([b / f for b, f in zip(back, fwd)])}
        gop = step.get(clip, {}).get("gop")
        res["gop_wall"] = gop["wall"]["median"]["median"] if gop else None
        res["hwm_mib"] = spread([o["hwm_kib"] / 1024 for o in outs])
        res["peak_growth_mib"] = spread([(o["hwm_kib"] - o["rss_before_kib"]) / 1024 for o in outs])
        res["budget_mib"] = outs[0]["budget_kib"] / 1024
        res["close_delta_mib"] = spread(
            [(o["rss_again_after_close_kib"] - o["rss_again_before_kib"]) / 1024 for o in outs])
        res["first_close_delta_mib"] = spread(
            [(o["rss_after_close_kib"] - o["rss_before_kib"]) / 1024 for o in outs])
        res["samples"] = outs
        results[clip] = res
    return results


def measure_session(bench, runs, rounds):
    """The session in each configuration, and the time one group of pictures takes ffmpeg on one
    thread (three times in each run, before, between and after the configurations)."""
    configs = [c for c in SESSION_CONFIGS
               if c[2] == "kiv" or os.access(bench.ffms_bench, os.X_OK)]
    if len(configs) < len(SESSION_CONFIGS):
        log("  note: FfmsSessionBench was not built (no ffms2): FFMS2's columns stay empty")
    outs = {c[0]: [] for c in configs}
    group = []  # per run: the yardstick's median of three, seconds
    for r in range(runs):
        order = configs[r % len(configs):] + configs[:r % len(configs)]
        yard = []
        for i, (name, _, program, options) in enumerate(order):
            if i in (0, len(order) // 2):
                yard.append(bench.ffmpeg(SESSION_CLIP, ["-frames:v", str(GROUP_PICTURES)])["wall"])
            log(f"  session {name} run {r + 1}/{runs}")
            started = time.time()
            if program == "kiv":
                out = bench.kiv("session", SESSION_CLIP, SESSION_SEED, *options, f"--rounds={rounds}")
            else:
                out = bench.ffms(SESSION_CLIP, SESSION_SEED, *options, f"--rounds={rounds}")
            out["seconds"] = time.time() - started
            outs[name].append(out)
        yard.append(bench.ffmpeg(SESSION_CLIP, ["-frames:v", str(GROUP_PICTURES)])["wall"])
        group.append(statistics.median(yard))

    plans = {json.dumps(o["plan"]) for v in outs.values() for o in v}
    if len(plans) != 1:
        log("  note: the configurations did not replay the same pictures (their key frames "
            "differ?)")
    res = {"clip": SESSION_CLIP, "seed": SESSION_SEED, "rounds": rounds,
           "group_wall": spread(group), "same_plan": len(plans) == 1, "configs": {}}
    for name, heading, _, _ in configs:
        per_run = outs[name]
        kinds = {}
        for kind, _ in SESSION_KINDS:
            times = [o["calls"][kind] for o in per_run if o["calls"][kind]]
            if not times:
                continue
            # The yardstick: the median plain forward step (steps in a row, no pauses).
            fwd = [statistics.median(o["plain_forward_step"] or o["calls"]["forward_step"])
                   for o in per_run]
            kinds[kind] = {
                "calls": len(times[0]),
                "median": spread([statistics.median(t) for t in times]),
                "p95": spread([p95(t) for t in times]),
                "p95_per_forward": spread([p95(t) / f for t, f in zip(times, fwd)]),
                "p95_per_group": spread([p95(t) / g for t, g in zip(times, group)]),
            }
        res["configs"][name] = {
            "heading": heading, "config": per_run[0]["config"], "checked": per_run[0]["checked"],
            "kinds": kinds,
            "plain_forward_step": spread([statistics.median(o["plain_forward_step"])
                                          for o in per_run if o["plain_forward_step"]] or [0]),
            "mismatches": sum(o["mismatches"] for o in per_run),
            "peak_growth_mib": spread([(o["hwm_kib"] - o["rss_before_kib"]) / 1024
                                       for o in per_run]),
            "close_delta_mib": spread([(o["rss_after_close_kib"] - o["rss_before_kib"]) / 1024
                                       for o in per_run]),
            "seconds": spread([o["seconds"] for o in per_run]),
            "samples": per_run}
    cfg = res["configs"]
    if "kiv_default" in cfg and "kiv_background_off" in cfg:
        on = [p95(o["calls"]["forward_step"]) for o in cfg["kiv_default"]["samples"]]
        off = [p95(o["calls"]["forward_step"]) for o in cfg["kiv_background_off"]["samples"]]
        res["forward_p95_on_off"] = spread([a / b for a, b in zip(on, off)])
    return res


def measure_log(bench, runs):
    log("  log path")
    out = json.loads(run([bench.log_bench, f"--benchmark_repetitions={runs}",
                          "--benchmark_format=json", "--benchmark_min_time=0.2"]).stdout)
    per = {}
    for b in out["benchmarks"]:
        if b.get("run_type") == "iteration":
            per.setdefault(b["run_name"], []).append(b)
    res = {}
    for name in ("BM_CallbackBelowLevel", "BM_AvLogBelowLevel"):
        res[name] = {"ns": spread([b["cpu_time"] for b in per[name]])}
    for name in ("BM_AvLogLinesToHandler", "BM_LogToHandler"):
        res[name] = {"lines_per_s": spread([b["items_per_second"] for b in per[name]])}
    return res


def measure_strip(bench, runs):
    """The strip's paint times: per case the median over the runs of each run's median and p95."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    outs = []
    for r in range(runs):
        log(f"  strip run {r + 1}/{runs}")
        done = subprocess.run([bench.strip_bench, f"--paints={STRIP_PAINTS}"], capture_output=True,
                              text=True, env=env)
        if done.returncode != 0:
            sys.exit(f"bench: {bench.strip_bench} failed:\n{done.stderr[-2000:]}")
        outs.append(json.loads(done.stdout))
    cases = []
    for i, row in enumerate(outs[0]["rows"]):
        per_run = [o["rows"][i] for o in outs]
        cases.append({"pictures": row["pictures"], "zoom": row["zoom"], "shown": row["shown"],
                      "paint_median_ms": spread([p["paint_median_ms"] for p in per_run]),
                      "paint_p95_ms": spread([p["paint_p95_ms"] for p in per_run]),
                      "set_table_median_ms": spread([p["set_table_median_ms"] for p in per_run]),
                      "analyse_median_ms": spread([p["analyse_median_ms"] for p in per_run])})
    return {"width": outs[0]["width"], "paints": STRIP_PAINTS, "cases": cases, "samples": outs}


def measure_compare(bench, runs):
    """Kiv's scan and ffmpeg's psnr filter over the same two files, interleaved, in wall time."""
    a, b = (os.path.join(bench.media, c) for c in COMPARE_CLIPS)
    samples = {"kiv": [], "ffmpeg": []}
    for r in range(runs):
        log(f"  compare run {r + 1}/{runs}")
        samples["kiv"].append(json.loads(run([bench.decode_bench, "compare", a, b]).stdout))
        err = run(FFMPEG_DEFAULT_THREADS + ["-i", a, "-i", b, "-lavfi", "psnr", "-f", "null",
                                            "-"]).stderr
        figures = re.search(r"bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s", err)
        frames = re.findall(r"frame=\s*(\d+)", err)
        if not figures or not frames:
            sys.exit(f"bench: no figures in the ffmpeg psnr output:\n{err[-2000:]}")
        samples["ffmpeg"].append({"frames": int(frames[-1]), "wall": float(figures[3]),
                                  "cpu": float(figures[1]) + float(figures[2])})
    fps = {k: [s["frames"] / s["wall"] for s in v] for k, v in samples.items()}
    ratio = [k / f for k, f in zip(fps["kiv"], fps["ffmpeg"])]
    return {"clips": COMPARE_CLIPS, "frames": samples["kiv"][0]["frames"],
            "fps_wall": {k: spread(v) for k, v in fps.items()}, "ratio_wall": spread(ratio),
            "samples": samples}


def compare_table(cmp):
    ok = cmp["ratio_wall"]["median"] >= COMPARE_TARGET
    rows = [("compare", "pictures", "Kiv scan, fps (wall)", "ffmpeg -lavfi psnr, fps (wall)",
             "ratio wall", "target"),
            ("first difference, two identical files", str(cmp["frames"]),
             fmt(cmp["fps_wall"]["kiv"], digits=0), fmt(cmp["fps_wall"]["ffmpeg"], digits=0),
             fmt(cmp["ratio_wall"]), f">= {COMPARE_TARGET} {verdict(ok)}")]
    return layout(rows)


def strip_table(strip):
    rows = [("strip", "pictures shown", "paint median, ms", "paint p95, ms", "analyse, ms",
             "new table, ms", "target")]
    for c in strip["cases"]:
        ok = c["paint_p95_ms"]["median"] < STRIP_PAINT_MS
        rows.append((f"{c['pictures']} pictures, {c['zoom']}", str(c["shown"]),
                     fmt(c["paint_median_ms"], digits=3), fmt(c["paint_p95_ms"], digits=3),
                     fmt(c["analyse_median_ms"], digits=2), fmt(c["set_table_median_ms"], digits=2),
                     f"p95 < {STRIP_PAINT_MS:g} ms {verdict(ok)}"))
    return layout(rows)


def fmt(s, scale=1.0, digits=2):
    return (f"{s['median'] * scale:.{digits}f} [{s['min'] * scale:.{digits}f}-"
            f"{s['max'] * scale:.{digits}f}]")


def verdict(ok):
    return "met" if ok else "MISSED"


def table(res):
    rows = [("figure", "clip", "Kiv", "yardstick", "ratio CPU", "ratio wall", "target")]
    for clip, d in res.get("decode", {}).items():
        f, r = d["figures"], d["ratios"]
        rows.append(("decode loop, fps (CPU)", clip, fmt(f["kiv_plain"]["fps_cpu"], digits=0),
                     "ffmpeg " + fmt(f["ffmpeg_null"]["fps_cpu"], digits=0),
                     fmt(r["decode"]["cpu"]), fmt(r["decode"]["wall"]),
                     f">= {TARGETS['decode']} {verdict(r['decode']['cpu']['median'] >= TARGETS['decode'])}"))
        threads_ok = r["decode_threads"]["wall"]["median"] >= TARGETS["decode"]
        rows.append(("decode loop, default threads, fps (wall)", clip,
                     fmt(f["kiv_plain_threads"]["fps_wall"], digits=0),
                     "ffmpeg " + fmt(f["ffmpeg_null_threads"]["fps_wall"], digits=0),
                     "", fmt(r["decode_threads"]["wall"]),
                     f">= {TARGETS['decode']} {verdict(threads_ok)}"))
        for mode, label in (("ptr", "Decode+GetBitmapPtr 32"), ("copy", "Decode+CopyToBitmap 32")):
            rows.append((label + ", fps (CPU)", clip, fmt(f["kiv_" + mode]["fps_cpu"], digits=0),
                         "ffmpeg bgra " + fmt(f["ffmpeg_bgra"]["fps_cpu"], digits=0),
                         fmt(r[mode]["cpu"]), fmt(r[mode]["wall"]),
                         f">= {TARGETS['rgb']} {verdict(r[mode]['cpu']['median'] >= TARGETS['rgb'])}"
                         if mode == "ptr" else ""))
            rows.append(("  same, against exact-rounding bgra", clip, "",
                         "ffmpeg bgra+accurate_rnd " + fmt(f["ffmpeg_bgra_exact"]["fps_cpu"], digits=0),
                         fmt(r[mode + "_exact"]["cpu"]), fmt(r[mode + "_exact"]["wall"]), ""))
    for clip, d in res.get("index", {}).items():
        ok = d["share"]["cpu"]["median"] < TARGETS["index_share"]
        rows.append(("frame index build, ms (CPU)", clip, fmt(d["cpu"], 1000, 1),
                     "decode loop " + fmt(d["decode_cpu"], 1000, 0),
                     fmt(d["share"]["cpu"], 100, 2) + " %", fmt(d["share"]["wall"], 100, 2) + " %",
                     f"< {TARGETS['index_share'] * 100:.0f} % {verdict(ok)}"))
    for clip, d in res.get("step", {}).items():
        gop = d["gop"]["cpu"]["median"]
        rows.append((f"GOP forward ({int(d['gop_frames'])} pictures), ms (CPU)", clip,
                     fmt(gop, 1000, 1), "", "", "", ""))
        for op in ("previous_frame", "next_key_frame", "previous_key_frame"):
            c = d[op]["cpu"]
            rows.append((f"{op} median / p95, ms (CPU)", clip,
                         f"{fmt(c['median'], 1000, 1)} / {fmt(c['p95'], 1000, 1)}",
                         f"wall {d[op]['wall']['median']['median'] * 1000:.1f} / "
                         f"{d[op]['wall']['p95']['median'] * 1000:.1f}",
                         fmt(d["backstep_per_gop"]["cpu"]) if op == "previous_frame" else "",
                         fmt(d["backstep_per_gop"]["wall"]) if op == "previous_frame" else "",
                         "ratio = backstep / GOP" if op == "previous_frame" else ""))
    for clip, d in res.get("backwalk", {}).items():
        w = d["wall"]
        gop = d["gop_wall"]
        rows.append((f"{d['steps']} steps back from the end: median / p95, ms (wall)", clip,
                     f"{fmt(w['back_median'], 1000, 1)} / {fmt(w['back_p95'], 1000, 1)}",
                     f"forward {fmt(w['forward_median'], 1000, 1)}"
                     + (f", GOP {gop * 1000:.0f}" if gop else ""),
                     "", fmt(w["ratio"]),
                     f"median <= 2x forward {verdict(w['ratio']['median'] <= 2)}, p95 <= 3x "
                     f"forward {verdict(w['back_p95']['median'] <= 3 * w['forward_median']['median'])}"
                     + (f", p95 <= GOP {verdict(w['back_p95']['median'] <= gop)}" if gop else "")))
        limit = d["budget_mib"] * 1.1
        rows.append(("  resident peak - before, MiB", clip, fmt(d["peak_growth_mib"], 1, 0),
                     f"budget {d['budget_mib']:.0f}, peak {fmt(d['hwm_mib'], 1, 0)}", "", "",
                     f"<= budget + 10 % {verdict(d['peak_growth_mib']['max'] <= limit)}"))
        rows.append(("  after CloseFile - before, MiB: 2nd / 1st file", clip,
                     f"{fmt(d['close_delta_mib'], 1, 1)} / {fmt(d['first_close_delta_mib'], 1, 1)}",
                     "", "", "",
                     f"2nd file within 10 MiB {verdict(d['close_delta_mib']['max'] <= 10)}"))
    for clip, d in res.get("jump", {}).items():
        c = d["cpu"]
        rows.append((f"slider jump x{JUMP_TARGETS} median / p95, ms (CPU)", clip,
                     f"{fmt(c['median'], 1000, 1)} / {fmt(c['p95'], 1000, 1)}",
                     f"wall {d['wall']['median']['median'] * 1000:.1f} / "
                     f"{d['wall']['p95']['median'] * 1000:.1f}", "", "", ""))
    lg = res.get("log", {})
    for name in ("BM_CallbackBelowLevel", "BM_AvLogBelowLevel"):
        if name not in lg:
            continue
        ns = lg[name]["ns"]
        rows.append((f"log below level, ns ({name[3:]})", "", fmt(ns), "", "", "",
                     f"< {TARGETS['below_level_ns']:.0f} {verdict(ns['median'] < TARGETS['below_level_ns'])}"))
    for name in ("BM_AvLogLinesToHandler", "BM_LogToHandler"):
        if name in lg:
            rows.append((f"log lines delivered, k/s ({name[3:]})", "",
                         fmt(lg[name]["lines_per_s"], 1e-3, 0), "", "", "", ""))
    if len(rows) == 1:
        return ""
    for clip, d in res.get("memory", {}).items():
        for phase in ("forward", "backward"):
            p = d[phase]
            n = int(p["steps"])
            grew = p["growth_kib"]["max"]
            rows.append((f"RSS {phase} after N / 2N steps (2N={n}), MiB", clip,
                         f"{p['rss_n_kib']['median'] / 1024:.1f} / {p['rss_2n_kib']['median'] / 1024:.1f}",
                         f"peak {p['hwm_2n_kib']['median'] / 1024:.1f}",
                         f"growth {fmt(p['growth_kib'], 1 / 1024, 1)} MiB", "",
                         f"no growth {verdict(grew < 1024)}"))
    return layout(rows)


def layout(rows):
    """Rows of cells as text columns, a rule under the first."""
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip() for r in rows]
    lines.insert(1, "-" * len(lines[0]))
    return "\n".join(lines)


def ratio_text(value):
    """A ratio with about three significant digits and no exponent."""
    return f"{value:.2f}" if value < 10 else f"{value:.1f}" if value < 100 else f"{value:.0f}"


def session_table(ses):
    """The session's table: a row per kind of call, a column per configuration."""
    configs = [(name, heading) for name, heading, _, _ in SESSION_CONFIGS]
    got = ses["configs"]
    rows = [("session: median / p95 ms (p95 / median plain forward step)",)
            + tuple(heading for _, heading in configs)]

    def cells(make):
        return tuple(make(got[name]) if name in got else "not run" for name, _ in configs)

    rows.append(("plain forward step, median ms (in a row, no pauses)",)
                + cells(lambda c: f"{c['plain_forward_step']['median'] * 1000:.1f}"))

    for kind, label in SESSION_KINDS:
        def cell(c):
            k = c["kinds"].get(kind)
            if not k:
                return ""
            return (f"{k['median']['median'] * 1000:.1f} / {k['p95']['median'] * 1000:.1f} "
                    f"({ratio_text(k['p95_per_forward']['median'])})")
        rows.append((f"{label} (x{next(iter(got.values()))['kinds'].get(kind, {}).get('calls', 0)})",)
                    + cells(cell))
    group_ms = ses["group_wall"]["median"] * 1000
    rows.append((f"go to picture: p95 / one group on one thread ({group_ms:.0f} ms)",)
                + cells(lambda c: ratio_text(c["kinds"]["go_to_picture"]["p95_per_group"]["median"])
                        if "go_to_picture" in c["kinds"] else ""))
    rows.append(("pictures missed (must be 0)",)
                + cells(lambda c: f"{c['mismatches']} ({c['checked']})"))
    rows.append(("resident peak - before opening, MiB",)
                + cells(lambda c: f"{c['peak_growth_mib']['median']:.0f}"))
    rows.append(("resident after close - before opening, MiB",)
                + cells(lambda c: f"{c['close_delta_mib']['median']:.1f}"))
    rows.append(("session run time, s",) + cells(lambda c: f"{c['seconds']['median']:.0f}"))
    return layout(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--session-runs", type=int, default=1,
                        help="runs of the session (each is many calls; default 1)")
    parser.add_argument("--session-rounds", type=int, default=SESSION_ROUNDS,
                        help="rounds of calls in a session")
    parser.add_argument("--only", default=",".join(PARTS),
                        help="comma-separated parts to run: " + ", ".join(PARTS))
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.runs < 1 or args.session_runs < 1 or args.session_rounds < 1:
        sys.exit("bench: --runs, --session-runs and --session-rounds must be at least 1")
    parts = [p for p in args.only.split(",") if p]
    if not parts or any(p not in PARTS for p in parts):
        sys.exit(f"bench: --only takes some of {', '.join(PARTS)}")
    bench = Bench(args.build, args.media)
    started = time.time()
    res = {"runs": args.runs, "nproc": os.cpu_count(), "loadavg_start": os.getloadavg(),
           "ffmpeg": run(["ffmpeg", "-version"]).stdout.splitlines()[0]}
    steps = {"decode": measure_decode, "step": measure_step, "jump": measure_jump,
             "memory": measure_memory, "log": measure_log}
    for name in parts:
        log(f"bench: {name}")
        if name == "session":
            res["session"] = measure_session(bench, args.session_runs, args.session_rounds)
            continue
        if name == "strip":
            res["strip"] = measure_strip(bench, args.runs)
            continue
        if name == "compare":
            res["compare"] = measure_compare(bench, args.runs)
            continue
        res[name] = steps[name](bench, args.runs)
        if name == "decode":
            log("bench: index")
            res["index"] = measure_index(bench, args.runs, res["decode"])
        if name == "step":
            log("bench: backwalk")
            res["backwalk"] = measure_backwalk(bench, args.runs, res["step"])
    res["loadavg_end"] = os.getloadavg()
    res["seconds"] = time.time() - started
    res["table"] = table(res)
    if "session" in res:
        res["session_table"] = session_table(res["session"])
    if "strip" in res:
        res["strip_table"] = strip_table(res["strip"])
    if "compare" in res:
        res["compare_table"] = compare_table(res["compare"])
    with open(args.out, "w") as out:
        json.dump(res, out, indent=1)
    if res["table"]:
        print(res["table"])
        print(f"\n{args.runs} runs each: median [min-max over the runs]; ratios Kiv / ffmpeg in "
              f"pictures per second.")
        print("The decode-loop rows against ffmpeg -threads 1 run Kiv on one thread too "
              "(DecoderThreads 1); the default-threads row runs both on their defaults. p95 is "
              "taken per run over the positions or targets (the slowest of them when there are "
              "fewer than 20).")
    if "session" in res:
        ses = res["session"]
        if res["table"]:
            print()
        print(res["session_table"])
        print(f"\nSession at a person's pace on {ses['clip']}: {ses['rounds']} rounds from seed "
              f"{ses['seed']}, 150 ms between calls, wall times; medians over "
              f"{args.session_runs} run(s) of each configuration's median and p95. Kiv checks "
              "each picture by its number, FFMS2 by its key-frame mark. One group = ffmpeg "
              f"-threads 1 decoding {GROUP_PICTURES} pictures, median of three.")
        if "forward_p95_on_off" in ses:
            print(f"Forward-step p95, background on / off: {fmt(ses['forward_p95_on_off'])}")
        if not ses["same_plan"]:
            print("NOTE: the configurations did not replay the same pictures.")
    if "strip" in res:
        if res["table"] or "session" in res:
            print()
        print(res["strip_table"])
        print(f"\nThe Frame Browser's analysis strip, {res['strip']['width']} pixels wide, painted "
              f"{res['strip']['paints']} times per run into an offscreen image, each paint after "
              "a step; on each poll while the index is built: analyse, AnalyseFrames over the "
              "entries so far, and new table, handing the strip that table. Medians over "
              f"{args.runs} run(s) [min-max].")
    if "compare" in res:
        print()
        print(res["compare_table"])
        print(f"\nThe scan (KivDifferenceScan, any difference, decoders on their default threads) "
              f"over {' and '.join(res['compare']['clips'])}, timed from opening the files to its "
              f"end, against ffmpeg -i A -i B -lavfi psnr -f null - on its default threads; "
              f"medians over {args.runs} run(s) [min-max].")
    print(f"{res['seconds']:.0f} s, load average {res['loadavg_start'][0]:.1f} -> "
          f"{res['loadavg_end'][0]:.1f}")
    print(f"JSON: {os.path.abspath(args.out)}")


if __name__ == "__main__":
    main()
