#include "image_files.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "movie.h"

namespace {

struct file_closer {
    FILE* file;
    ~file_closer() {
        if (file) fclose(file);
    }
};

}  // namespace

void write_grey_png(const char* path, const unsigned char* const* rows, int width, int height) {
    file_closer out{fopen(path, "wb")};
    if (!out.file) inspect_fail("cannot create %s: %s", path, strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) inspect_fail("cannot set up the PNG writer for %s", path);
    // libpng reports its errors by jumping back here.
    if (setjmp(png_jmpbuf(png))) inspect_fail("cannot write %s", path);
    png_init_io(png, out.file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, rows[y]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    FILE* file = out.file;
    out.file = nullptr;
    if (ferror(file) | fclose(file)) inspect_fail("cannot write %s: %s", path, strerror(errno));
}

namespace {

[[noreturn]] void gif_fail(const char* path, int error) {
    inspect_fail("cannot write %s: %s", path, GifErrorString(error));
}

}  // namespace

void write_grey_gif(const char* path, const std::vector<unsigned char**>& frames, int width, int height,
                    int delay_cs) {
    // giflib's own open would make the file private (0600); a preview is
    // meant to be shared like any other file the user writes.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) inspect_fail("cannot create %s: %s", path, strerror(errno));
    int error = 0;
    GifFileType* gif = EGifOpenFileHandle(fd, &error);
    if (!gif) {
        close(fd);
        gif_fail(path, error);
    }
    GifColorType grey[256];
    for (int v = 0; v < 256; v++) grey[v].Red = grey[v].Green = grey[v].Blue = static_cast<GifByteType>(v);
    ColorMapObject* palette = GifMakeMapObject(256, grey);
    if (!palette) inspect_fail("cannot write %s: out of memory", path);
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, palette) == GIF_ERROR) gif_fail(path, gif->Error);
    GifFreeMapObject(palette);

    // Loop for ever (the application extension browsers honour).
    static const GifByteType loop_name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop_forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof loop_name, loop_name) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof loop_forever, loop_forever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        gif_fail(path, gif->Error);

    GraphicsControlBlock timing{};
    timing.DisposalMode = DISPOSAL_UNSPECIFIED;
    timing.DelayTime = delay_cs;
    timing.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType control[4];
    size_t control_len = EGifGCBToExtension(&timing, control);
    for (unsigned char** frame : frames) {
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(control_len), control) == GIF_ERROR ||
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR)
            gif_fail(path, gif->Error);
        for (int y = 0; y < height; y++)
            if (EGifPutLine(gif, frame[y], width) == GIF_ERROR) gif_fail(path, gif->Error);
        printf(".");
        fflush(stdout);
    }
    printf("\n");
    if (EGifCloseFile(gif, &error) == GIF_ERROR) gif_fail(path, error);
}
