/*
 * Reads the PNG and GIF files written under test back into grey pixel arrays, using libpng's
 * simplified API and giflib. Any open or decode failure is reported through gtest's ADD_FAILURE
 * and gives an empty image or movie, so a test can go on and check sizes.
 */
#include "decode.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

grey_image read_png(const std::string& path) {
    grey_image image;
    png_image png;
    memset(&png, 0, sizeof png);
    // The simplified API needs a zeroed struct with its version set before the first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << png.message;
        return image;
    }
    // The file itself must be grey, 8 bits: no colour, no palette.
    EXPECT_EQ(png.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP | PNG_FORMAT_FLAG_ALPHA), 0u) << path;
    // Asks libpng to deliver one 8-bit grey byte per pixel, so PNG_IMAGE_SIZE is width times
    // height: a 4x3 file needs 12 bytes.
    png.format = PNG_FORMAT_GRAY;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path << ": " << png.message;
        // A half-decoded image is dropped, so callers see width 0.
        image = grey_image();
    }
    return image;
}

gif_movie read_gif(const std::string& path) {
    gif_movie movie;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(error);
        return movie;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "cannot decode " << path << ": " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return movie;
    }
    movie.width = gif->SWidth;
    movie.height = gif->SHeight;
    if (gif->SColorMap)
        for (int i = 0; i < gif->SColorMap->ColorCount; i++) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            EXPECT_TRUE(c.Red == c.Green && c.Green == c.Blue) << "palette entry " << i;
            movie.palette_grey.push_back(c.Red);
        }
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage& saved = gif->SavedImages[n];
        grey_image frame;
        frame.width = saved.ImageDesc.Width;
        frame.height = saved.ImageDesc.Height;
        // Each frame keeps its own descriptor size, which may be smaller than the screen.
        frame.pixels.assign(saved.RasterBits, saved.RasterBits + frame.width * frame.height);
        movie.frames.push_back(std::move(frame));
        GraphicsControlBlock timing;
        // -1 marks a frame without a graphics control block.
        movie.delays.push_back(DGifSavedExtensionToGCB(gif, n, &timing) == GIF_OK ? timing.DelayTime : -1);
    }
    DGifCloseFile(gif, &error);
    return movie;
}
