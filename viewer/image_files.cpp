#include "image_files.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "movie.h"
#include "safe_file.h"

static_assert(max_png_side == PNG_USER_WIDTH_MAX && max_png_side == PNG_USER_HEIGHT_MAX,
              "the PNG size limit is libpng's");

void check_picture_size(const char* what, const char* format, int largest, long long width, long long height) {
    if (width < 1 || height < 1 || width > largest || height > largest)
        inspect_fail("%s would be %lldx%lld pixels; a %s holds 1 to %d a side", what, width, height, format, largest);
}

namespace {

// A file under a temporary name beside its final path (see image_files.h),
// through a buffer: libpng and giflib hand over a few bytes at a time.
class staged_output {
public:
    explicit staged_output(const char* path) {
        if (!file_.open(path)) inspect_fail("cannot create %s: %s", path, strerror(file_.error()));
    }

    staged_output(const staged_output&) = delete;
    staged_output& operator=(const staged_output&) = delete;

    // After the first failure nothing more is written and the error is kept
    // for commit() or fail().
    bool write(const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (bytes > 0 && file_.error() == 0) {
            if (used_ == sizeof buffer_) flush();
            size_t n = std::min(bytes, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, p, n);
            used_ += n;
            p += n;
            bytes -= n;
        }
        return file_.error() == 0;
    }

    // Removes the temporary file and ends the process, naming the error the
    // file met if there was one, else `reason`.
    [[noreturn]] void fail(const char* reason) {
        int error = file_.error();
        file_.abandon();
        inspect_fail("cannot write %s: %s", file_.path().c_str(), error != 0 ? strerror(error) : reason);
    }

    // Every byte out and the file closed, then renamed over the path. No
    // fsync: a full disk shows at write (local file systems reserve the
    // blocks then) or at close (network ones), both checked; what fsync
    // would add is surviving a power cut, at about 20 ms a file here, for
    // pictures that can be made again from the datasets.
    void commit() {
        flush();
        if (!file_.commit()) fail("");
    }

private:
    void flush() {
        file_.write(buffer_, used_);
        used_ = 0;
    }

    tool_internal::staged_file file_;
    size_t used_ = 0;
    unsigned char buffer_[1 << 16];
};

void png_write_to(png_structp png, png_bytep data, size_t length) {
    if (!static_cast<staged_output*>(png_get_io_ptr(png))->write(data, length)) png_error(png, "write failed");
}

void png_flush_nothing(png_structp) {}

}  // namespace

void make_output_dir(const char* dir) {
    struct stat info;
    if (stat(dir, &info) != 0) {
        if (mkdir(dir, 0777) != 0) inspect_fail("cannot create %s: %s", dir, strerror(errno));
    } else if (!S_ISDIR(info.st_mode)) {
        inspect_fail("%s is not a directory", dir);
    }
}

void write_whole_file(const char* path, const void* data, size_t size) {
    staged_output out(path);
    out.write(data, size);
    out.commit();
}

void write_grey_png(const char* path, const unsigned char* const* rows, int width, int height) {
    check_picture_size(path, "PNG", max_png_side, width, height);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) inspect_fail("cannot set up the PNG writer for %s", path);
    staged_output out(path);
    // libpng reports its errors by jumping back here.
    if (setjmp(png_jmpbuf(png))) out.fail("the PNG writer failed");
    png_set_write_fn(png, &out, png_write_to, png_flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, rows[y]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.commit();
}

namespace {

int gif_write_to(GifFileType* gif, const GifByteType* data, int length) {
    bool written = static_cast<staged_output*>(gif->UserData)->write(data, static_cast<size_t>(length));
    return written ? length : 0;
}

}  // namespace

void write_grey_gif(const char* path, const std::vector<unsigned char**>& frames, int width, int height,
                    int delay_cs) {
    check_picture_size(path, "GIF", max_gif_side, width, height);
    staged_output out(path);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_to, &error);
    if (!gif) out.fail(GifErrorString(error));
    auto gif_fail = [&](int code) { out.fail(GifErrorString(code)); };

    GifColorType grey[256];
    for (int v = 0; v < 256; v++) grey[v].Red = grey[v].Green = grey[v].Blue = static_cast<GifByteType>(v);
    ColorMapObject* palette = GifMakeMapObject(256, grey);
    if (!palette) out.fail("out of memory");
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, palette) == GIF_ERROR) gif_fail(gif->Error);
    GifFreeMapObject(palette);

    // Loop for ever (the application extension browsers honour).
    static const GifByteType loop_name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop_forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof loop_name, loop_name) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof loop_forever, loop_forever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        gif_fail(gif->Error);

    GraphicsControlBlock timing{};
    timing.DisposalMode = DISPOSAL_UNSPECIFIED;
    timing.DelayTime = delay_cs;
    timing.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    size_t control_len = EGifGCBToExtension(&timing, control);
    for (unsigned char** frame : frames) {
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(control_len), control) == GIF_ERROR ||
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR)
            gif_fail(gif->Error);
        for (int y = 0; y < height; y++)
            if (EGifPutLine(gif, frame[y], width) == GIF_ERROR) gif_fail(gif->Error);
        printf(".");
        fflush(stdout);
    }
    printf("\n");
    // The trailer's own write is not checked by giflib; the file keeps the
    // error for commit().
    if (EGifCloseFile(gif, &error) == GIF_ERROR) gif_fail(error);
    out.commit();
}
