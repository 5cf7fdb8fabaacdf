// The run's steps once the scene is read and its acceleration built: the preview display, the
// output file (read back with +C), the noise tables, the announcement, the render itself (which an
// interrupt or terminate signal ends like the abort key) and the end of the run.
#pragma once

#include <span>

#include "geometry/colour.h"
#include "render/render_loop.h"

namespace zeltra {

class FileHandle;
struct Frame;
struct RenderContext;
struct SlabTree;

// The render loop's settings from the options: picture size, window, antialiasing, display.
RenderSettings render_settings_from_options();

// Reads the rows already in the output file (plotting them with +D), moves the window's first
// line past them and reopens the file for appending. A file that cannot be read to its end is cut
// back to its last whole row; one that cannot be mended or reopened ends the run.
void read_continue_file(FileHandle& handle, int width);

// Renders the scene into the output file and ends the run (statistics and all). slabs is null
// when the scene is searched along its object list. Leaves by FatalExit on a fatal error or an
// abort, like every step of the run.
void render_scene(const Frame& scene, const SlabTree* slabs);

}  // namespace zeltra
