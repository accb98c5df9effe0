// vexdrift-inspect: looks at stored stimuli without the scanner room. It
// turns datasets into PNG frames, contact sheets and animated previews, and
// reports whether the regions of a movie pair are defined by motion alone.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "methods.h"
#include "movie.h"
#include "onsets.h"
#include "report.h"
#include "stimulus/display_sizes.h"
#include "sheet.h"
#include "session_page.h"
#include "timing.h"

namespace {

// Printed to standard output by -h and --help; the exit statuses it lists are the ones usage_error
// (2) and the commands return.
const char* const usage_text =
    "Usage: vexdrift-inspect [--as-shown] [--png OUTDIR] [--sheet FILE.png] [--gif FILE.gif [--fps N]] DATASET...\n"
    "       vexdrift-inspect --report [--strict] [--out DIR] [--screen-size WxH --distance CM\n"
    "                        --resolution WxH] STIMA STIMB\n"
    "       vexdrift-inspect --timing PREFIX_frames.tsv [--tr SECONDS] [--out DIR]\n"
    "       vexdrift-inspect --timing DIR/sub-LABEL[/ses-LABEL] [--tr SECONDS] [--out DIR]\n"
    "       vexdrift-inspect --onsets fsl|afni|spm|tsv [--onsets-with-task] [--tr SECONDS]\n"
    "                        [--out DIR] PATH\n"
    "       vexdrift-inspect --methods PATH\n"
    "\n"
    "Pictures of stored datasets (byte or float elements, any size and frame count) or of\n"
    "NIfTI-1 files of unsigned 8-bit voxels (NAME.nii, as a BIDS run's stimuli/ holds them):\n"
    "  --png OUTDIR     every frame as OUTDIR/NAME-NNN.png, 8-bit grey; floats are scaled\n"
    "                   to the full byte range frame by frame\n"
    "  --sheet FILE     a contact sheet of all frames with their numbers, one row per dataset\n"
    "  --gif FILE       an animated preview: one period of the presentation's ping-pong\n"
    "                   order (1, 2, ..., last, ..., 1, 0) of each dataset in turn\n"
    "  --fps N          frames a second of the preview, 1 to 100 (default 25)\n"
    "  --as-shown       frames as the presentation shows them: each pixel 2 x 2, the black\n"
    "                   fixation square, row 0 at the bottom\n"
    "\n"
    "Check of a movie pair written by vexdrift (names stima-... and stimb-...; datasets,\n"
    "or the NIfTI files stima-....nii and stimb-....nii of a BIDS dataset's stimuli/):\n"
    "  --report         prints the luminance cue between the regions and the motion\n"
    "                   contrast between them, for movie A and movie B, and writes the\n"
    "                   page NAME-report.html (NAME movie A's name): frames as shown,\n"
    "                   luminance and RMS contrast per frame, the motion map, a verdict\n"
    "  --strict         exit with status 3 when movie A's regions differ in brightness\n"
    "                   (a luminance cue; reported first when both fail), 4 when they\n"
    "                   show no motion contrast; frames of unusual contrast are warnings\n"
    "                   only. Without --strict the report exits 0 whatever it finds\n"
    "  --screen-size WxH  width and height in cm of the visible picture, --distance CM\n"
    "  --distance CM    from the eye to the screen, and --resolution WxH the screen's\n"
    "  --resolution WxH pixels: all three give the aperture and the fixation mark in\n"
    "                   degrees of visual angle beside their pixels\n"
    "\n"
    "Timing of a run from its frame log:\n"
    "  --timing FILE    frame intervals over the run, their histogram, missed refreshes\n"
    "                   and block onsets (also from PREFIX_events.tsv beside FILE, or in\n"
    "                   the run's func/ for FILE under a dataset's sourcedata/), as\n"
    "                   the page PREFIX_timing.html; with the sidecar PREFIX_events.json\n"
    "                   beside the events file, how the run ended and its settings;\n"
    "                   with a TR (measured by the pulses, stated at the run, or --tr),\n"
    "                   the design: whether a block is a whole number of TRs, whether\n"
    "                   the A/B cycle survives SPM's 128 s and FSL's and nilearn's 100 s\n"
    "                   high-pass cutoffs, and A, B and A-B convolved and sampled at the TR;\n"
    "                   may be given with --report\n"
    "  --timing DIR/sub-LABEL[/ses-LABEL]  (or the session record ..._session.tsv under\n"
    "                   sourcedata/): one page sub-LABEL[_ses-LABEL]_session.html, a row\n"
    "                   per run attempt with how it ended, its settings and QC figures,\n"
    "                   warnings in colour, and a link to each run's timing page; without\n"
    "                   a session record, the runs found in the folder's func/\n"
    "  --out DIR        where the pages, and the files of --onsets, go (default: the current\n"
    "                   directory); DIR is created when missing (one level)\n"
    "\n"
    "Onsets of the blocks for an analysis, from the events files (PATH: a run's\n"
    "PREFIX_events.tsv, its log PREFIX or PREFIX_frames.tsv, or a dataset's folder, searched\n"
    "outside sourcedata/); a block cut short by a pause or the run's end ends where it was\n"
    "cut, and pauses are a condition of their own, pause:\n"
    "  --onsets fsl     a three-column file STEM_COND.txt per run and condition\n"
    "  --onsets afni    COND.1D per condition, a row of onset:duration per run (* for none)\n"
    "  --onsets spm     STEM_conditions.m per run: names, onsets, durations (seconds)\n"
    "  --onsets tsv     STEM_design.tsv per run: the conditions convolved with the canonical\n"
    "                   double-gamma response (peak 6 s, undershoot 16 s, ratio 1/6),\n"
    "                   sampled at the start of each volume\n"
    "  --onsets-with-task  the fixation task's targets and responses as conditions too\n"
    "  --tr SECONDS     the repetition time, where the sidecar records none (no pulses)\n"
    "                   or to override it\n"
    "\n"
    "A methods paragraph (Markdown, on standard output) from the runs' sidecars and events\n"
    "files under PATH, found as --onsets finds them:\n"
    "  --methods        the stimuli, the display, the design, the task and the timing,\n"
    "                   every number from the logs (ranges across runs, totals of the\n"
    "                   task); a value no log recorded is said to be not recorded\n"
    "\n"
    "Exit statuses: 0 done, 1 an input or output failed, 2 a usage error,\n"
    "3 and 4 as under --strict.\n"
    "\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n";

// The message and detail are printed back to back, so detail is either empty or the offending text
// the message ends on.
[[noreturn]] void usage_error(const char* message, const char* detail = "") {
    fprintf(stderr, "vexdrift-inspect: %s%s\nTry 'vexdrift-inspect --help'.\n", message, detail);
    exit(2);
}

// errno is cleared first so that an overflow reported by strtol can be told apart from a value
// that is merely large. The end checks reject empty text and trailing characters: "25" gives 25,
// "25fps" and "0" are refused.
int parse_fps(const char* text) {
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 100)
        usage_error("--fps takes a whole number from 1 to 100, not ", text);
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    // Long-option codes start at 1000 so they cannot collide with 'h', ':' or '?', which
    // getopt_long returns for the short option and for errors.
    enum { opt_png = 1000, opt_sheet, opt_gif, opt_fps, opt_as_shown, opt_report, opt_out, opt_timing, opt_strict,
           opt_version, opt_screen_size, opt_distance, opt_resolution, opt_onsets, opt_onsets_with_task, opt_tr,
           opt_methods };
    // --help maps to 'h', so it and -h share one case; the all-zero entry ends the table.
    static const option options[] = {
        {"png", required_argument, nullptr, opt_png},
        {"sheet", required_argument, nullptr, opt_sheet},
        {"gif", required_argument, nullptr, opt_gif},
        {"fps", required_argument, nullptr, opt_fps},
        {"as-shown", no_argument, nullptr, opt_as_shown},
        {"report", no_argument, nullptr, opt_report},
        {"out", required_argument, nullptr, opt_out},
        {"timing", required_argument, nullptr, opt_timing},
        {"strict", no_argument, nullptr, opt_strict},
        {"screen-size", required_argument, nullptr, opt_screen_size},
        {"distance", required_argument, nullptr, opt_distance},
        {"resolution", required_argument, nullptr, opt_resolution},
        {"onsets", required_argument, nullptr, opt_onsets},
        {"onsets-with-task", no_argument, nullptr, opt_onsets_with_task},
        {"tr", required_argument, nullptr, opt_tr},
        {"methods", no_argument, nullptr, opt_methods},
        {"version", no_argument, nullptr, opt_version},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char* png_dir = nullptr;
    const char* sheet_path = nullptr;
    const char* gif_path = nullptr;
    const char* out_dir = nullptr;
    const char* timing_path = nullptr;
    bool strict = false;
    const char* onsets = nullptr;
    bool with_task = false, methods = false;
    double tr = 0;
    int fps = 25;
    // fps_given is kept apart from fps because the default of 25 cannot show whether --fps was
    // given.
    bool fps_given = false, shown = false, report = false;
    // Degrees of visual angle: all three or none.
    viewing_geometry seen;
    // A bitmask: 1 for --screen-size, 2 for --distance, 4 for --resolution, so 7 means all three
    // were given.
    int geometry_given = 0;
    // Doubles because read_size_pair fills doubles; --resolution checks below that both are whole.
    double columns = 0, rows = 0;

    // opterr = 0 silences getopt's own messages, and the leading ':' in ":h" makes a missing value
    // return ':' rather than '?', so the two cases get different messages here.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":h", options, nullptr)) != -1) {
        switch (option) {
        case opt_png: png_dir = optarg; break;
        case opt_sheet: sheet_path = optarg; break;
        case opt_gif: gif_path = optarg; break;
        case opt_fps:
            fps = parse_fps(optarg);
            fps_given = true;
            break;
        case opt_as_shown: shown = true; break;
        case opt_report: report = true; break;
        case opt_out: out_dir = optarg; break;
        case opt_timing: timing_path = optarg; break;
        case opt_strict: strict = true; break;
        case opt_onsets:
            // strcmp returns nonzero on a mismatch, so the error is raised only when the text
            // matches none of the four names.
            if (strcmp(optarg, "fsl") && strcmp(optarg, "afni") && strcmp(optarg, "spm") && strcmp(optarg, "tsv"))
                usage_error("--onsets takes fsl, afni, spm or tsv, not ", optarg);
            onsets = optarg;
            break;
        case opt_onsets_with_task: with_task = true; break;
        case opt_methods: methods = true; break;
        case opt_tr:
            // tr stays 0 unless given; later checks use tr > 0 as the sign that --tr was given.
            if (!read_positive_number(optarg, tr, 1000)) usage_error("--tr takes the repetition time in seconds, not ", optarg);
            break;
        case opt_screen_size:
            if (!read_size_pair(optarg, seen.width_cm, seen.height_cm, 10000))
                usage_error("--screen-size takes WIDTHxHEIGHT in centimetres, such as 40x30, not ", optarg);
            geometry_given |= 1;
            break;
        case opt_distance:
            if (!read_positive_number(optarg, seen.distance_cm, 100000))
                usage_error("--distance takes the eye-to-screen distance in centimetres, not ", optarg);
            geometry_given |= 2;
            break;
        case opt_resolution:
            // Comparing each value with its truncation to long refuses a fractional size such as
            // 1280.5x1024.
            if (!read_size_pair(optarg, columns, rows, 100000) || columns != static_cast<long>(columns) ||
                rows != static_cast<long>(rows))
                usage_error("--resolution takes the screen's WIDTHxHEIGHT in pixels, such as 1280x1024, not ", optarg);
            seen.columns = static_cast<long>(columns);
            seen.rows = static_cast<long>(rows);
            geometry_given |= 4;
            break;
        // Printed and returned at once, before any of the combination checks below.
        case opt_version: printf("vexdrift-inspect %s\n", VEXDRIFT_VERSION); return 0;
        case 'h': fputs(usage_text, stdout); return 0;
        // Both error cases report the token just consumed as the offending option.
        case ':': usage_error("missing value after ", argv[optind - 1]);
        default: usage_error("unknown option ", argv[optind - 1]);
        }
    }
    std::vector<const char*> datasets(argv + optind, argv + argc);

    // Any one of the three picture outputs selects the picture mode.
    bool converting = png_dir || sheet_path || gif_path;
    if (with_task && !onsets) usage_error("--onsets-with-task applies to --onsets only");
    if (tr > 0 && !onsets && !timing_path) usage_error("--tr applies to --onsets and --timing only");
    // --methods is checked first and takes nothing else; tr > 0 stands for "--tr given", since 0
    // means unset.
    if (methods) {
        if (converting || shown || fps_given || report || timing_path || strict || geometry_given || onsets ||
            out_dir || tr > 0)
            usage_error("--methods does not combine with other options");
        if (datasets.size() != 1) usage_error("--methods takes one PATH: a run's log prefix, or a folder");
        return run_methods_command(datasets[0]);
    }
    // --onsets accepts --out, --tr and --onsets-with-task but no other mode; its files go to the
    // current directory when --out is absent.
    if (onsets) {
        if (converting || shown || fps_given || report || timing_path || strict || geometry_given)
            usage_error("--onsets does not combine with the other checks and pictures");
        if (datasets.size() != 1) usage_error("--onsets takes one PATH: a run's events file or log prefix, or a folder");
        return run_onsets_command(onsets, datasets[0], out_dir ? out_dir : ".", with_task, tr);
    }
    // A partial set is refused: --distance alone leaves the mask at 2.
    if (geometry_given != 0 && geometry_given != 7)
        usage_error("degrees of visual angle need --screen-size, --distance and --resolution together");
    if (geometry_given && !report) usage_error("--screen-size, --distance and --resolution apply to --report only");
    // From here on only the report and timing modes remain, alone or together.
    if (report || timing_path) {
        if (converting || shown || fps_given)
            usage_error(report ? "--report" : "--timing", " does not combine with the picture options");
        if (strict && !report) usage_error("--strict applies to --report only");
        if (report && datasets.size() != 2) usage_error("--report takes two datasets: STIMA STIMB");
        // A positional argument after --timing is an error either way; the message only differs. A
        // name longer than four characters ending in ".tsv", such as run-2_frames.tsv, is taken as
        // a second log.
        if (!report && !datasets.empty()) {
            // A second log after the first is the likelier slip than a dataset.
            std::string next = datasets[0];
            if (next.size() > 4 && next.compare(next.size() - 4, 4, ".tsv") == 0)
                usage_error("--timing takes one log; give it once for each run, as --timing ", datasets[0]);
            usage_error("--timing takes no datasets; did you mean --report?");
        }
        const char* dir = out_dir ? out_dir : ".";
        // The timing page first: it is quick, and the report's status is the one a script acts on.
        int status = !timing_path                    ? 0
                     : names_a_session(timing_path) ? run_session_page(timing_path, dir, tr)
                                                    : run_timing(timing_path, dir, tr);
        // When both are given the report's status replaces the timing page's; the geometry is
        // passed only when set, which after the check above means all three values.
        if (report) status = run_report(datasets[0], datasets[1], dir, strict, geometry_given ? &seen : nullptr);
        return status;
    }
    // Only the picture mode is left, so the options that belong to the other modes are refused
    // here, each with its own message.
    if (out_dir) usage_error("--out applies to --report and --timing only");
    if (strict) usage_error("--strict applies to --report only");
    if (!converting) usage_error("nothing to do: give --png, --sheet, --gif, --report or --timing");
    if (fps_given && !gif_path) usage_error("--fps applies to --gif only");
    if (datasets.empty()) usage_error("no dataset given");

    // Every dataset loaded and every size checked before the first file is written.
    std::vector<movie> movies;
    // Each dataset is loaded and, with --as-shown, replaced by its as-shown form before any output
    // is attempted.
    for (const char* dir : datasets) {
        movies.push_back(load_movie(dir));
        if (shown) movies.back() = as_shown(movies.back());
    }
    // The pointers are taken only after every push_back, so no growth of movies can invalidate
    // them.
    std::vector<const movie*> all;
    for (const movie& m : movies) all.push_back(&m);
    // All picture sizes are checked for every requested output before the first file is written.
    check_picture_outputs(all, png_dir != nullptr, gif_path != nullptr);
    // The outputs are written in a fixed order (PNG frames, then the sheet, then the GIF); any
    // failure ends the process inside the writers, so reaching the end means status 0.
    if (png_dir)
        for (const movie& m : movies) write_png_frames(png_dir, m);
    if (sheet_path) write_contact_sheet(sheet_path, all);
    if (gif_path) write_ping_pong_gif(gif_path, all, fps);
    return 0;
}
