#include "render/frame.h"

namespace zeltra {

namespace {
Frame g_frame;
}

Frame& frame() { return g_frame; }

}  // namespace zeltra
