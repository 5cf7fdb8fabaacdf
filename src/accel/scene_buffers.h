// The preparation of a parsed scene for rendering once its slabs are built: the vista buffer and
// the light buffers as the switches ask for them, the bounded_by lists that are no longer worth
// testing removed, and the report on the objects, the buffers' memory and the time it took.
#pragma once

#include <memory>
#include <vector>

#include "accel/light_buffer.h"
#include "accel/priority_queue.h"
#include "accel/vista_buffer.h"
#include "base/memory.h"

namespace zeltra {

class Object;
struct Options;
struct SlabTree;

// What preprocessing needs of the scene beyond its objects.
struct PreprocessInput {
    Object* objects = nullptr;
    // The hierarchy in use, or null when the scene is searched along its object list (no buffer
    // is built then).
    const SlabTree* slabs = nullptr;
    CameraVectors camera;
    VistaPicture picture;
    std::vector<LightPlace> lights;  // in the order of the scene's light list
    double split_time = 0.0;         // seconds spent splitting unions, added to the time reported
    // The threads the buffers are built on, and what their builds call now and then from the
    // calling thread to let the user stop them (may throw), or null.
    unsigned threads = 1;
    void (*check)() = nullptr;
};

struct SceneBuffers {
    bool vista_built = false;
    VistaBuffer vista;
    // One per light of the input, null for a light without a buffer.
    std::vector<std::unique_ptr<LightBuffer>> lights;
    // The queue and node stack of the searches, as the memory report counts them (every rendering
    // thread keeps a pair like it of its own).
    SharedQueues queues;
};

// Clears +UVB and +ULB in the options when the slabs are not in use, and +ULB without shadows in
// the quality; builds what is still asked for; removes bounds; and, when a buffer was asked for,
// prints the object statistics, the memory lines and "Preprocessing time: %.0f seconds\n".
void preprocess_scene(Options& options, const PreprocessInput& input, SceneBuffers& buffers,
                      MemoryCounters& memory);

}  // namespace zeltra
