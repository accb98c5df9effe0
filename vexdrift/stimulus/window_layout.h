// Where the presentation puts things in its window, in one place for the
// drawing and for the sizes reported in degrees.
#pragma once

// The window: size in pixels, its lower-left corner counted from the
// bottom-left of the screen.
constexpr long window_width = 660, window_height = 505;
constexpr long window_left = 144, window_bottom = 472;
// World coordinates mapped onto the whole window by ortho2: x from
// -world_half_width to world_half_width, y likewise.
constexpr float world_half_width = 326.73267f, world_half_height = 250.0f;
// Half the side of the fixation polygon, in world units.
constexpr double fixation_half_side = 6.25;
// Each movie pixel is shown as a square of this many window pixels, the
// movie's lower-left pixel at window pixel (movie_left, movie_bottom).
constexpr float movie_zoom = 2.0f;
constexpr short movie_left = 80, movie_bottom = 2;

// The fixation polygon's side in window pixels, across and up.
constexpr double fixation_side_across = 2 * fixation_half_side * window_width / (2.0 * world_half_width);
constexpr double fixation_side_up = 2 * fixation_half_side * window_height / (2.0 * world_half_height);
