// The heap's ordering rules (ties, negative depths), growth past its first slots with the order
// kept, the references its entries carry, the node stack, the shared queues' memory report and
// the empty-queue error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accel/priority_queue.h"
#include "base/memory.h"
#include "base/report.h"
#include "base/scene_error.h"
#include "language/messages.h"
#include "support/console_capture.h"

namespace zeltra {
namespace {

// Distinct references to tell entries apart; the queue never looks at them.
TreeRef item(int i) {
    // The cast turns a negative i into a huge index, so callers pass zero or more.
    return TreeRef::primitive(static_cast<std::uint32_t>(i));
}
// Undoes item(), so a test can name a removed entry by the number it was inserted with. The kind
// of reference is dropped.
int index_of(TreeRef ref) {
    return static_cast<int>(ref.index());
}

// Distinct addresses for the node stack, which holds pointers.
std::vector<int> g_nodes(5000);
// Valid for i from 0 to 4999. g_nodes is never resized, so an address stays good for the whole
// run.
void* node(int i) {
    return &g_nodes[static_cast<std::size_t>(i)];
}
// Subtracting the start of g_nodes gives back the i passed to node(), so p must point into that
// vector.
int node_index_of(void* p) {
    return static_cast<int>(static_cast<int*>(p) - g_nodes.data());
}

// Empties the queue as it goes, so a caller that also needs depths has to take the entries out
// itself.
std::vector<int> drain(PriorityQueue& q) {
    std::vector<int> order;
    while (q.size > 0) order.push_back(index_of(pq_remove_min(q).item));
    return order;
}

// The root is slot 1 and slot 0 holds no entry, so the parent of slot i is i / 2: slots 4 and 5
// both answer to slot 2. A failed ASSERT_LE leaves this helper but not the test that called it.
void expect_heap_invariant(const PriorityQueue& q) {
    for (int i = 2; i <= q.size; ++i)
        ASSERT_LE(q.entries[static_cast<std::size_t>(i / 2)].depth,
                  q.entries[static_cast<std::size_t>(i)].depth)
            << "slot " << i;
}

TEST(PriorityQueue, EqualDepthsComeOutByTheHeapStepsNotByInsertionOrder) {
    PriorityQueue q;
    pq_insert(q, 2.0, item(1));
    pq_insert(q, 2.0, item(2));
    pq_insert(q, 2.0, item(3));
    // No entry rises past a parent of equal depth, so item 1 stays at the root. Removing it moves
    // the last entry, item 3, to the root, where item 2 below it is no nearer; hence 3 comes
    // before 2.
    EXPECT_EQ(drain(q), (std::vector<int>{1, 3, 2}));
}

TEST(PriorityQueue, EqualChildrenSendTheSiftedEntryRight) {
    // After removing 0 the last entry (5) sifts down from the root past two children of depth 1;
    // the right one (item 3) takes the root.
    PriorityQueue q;
    pq_insert(q, 0.0, item(1));
    pq_insert(q, 1.0, item(2));
    pq_insert(q, 1.0, item(3));
    pq_insert(q, 5.0, item(4));
    EXPECT_EQ(index_of(pq_remove_min(q).item), 1);
    // The first removal leaves item 3 at the root with items 2 and 4 below it. Insertion order
    // would have given 2 here.
    EXPECT_EQ(index_of(pq_remove_min(q).item), 3);
    EXPECT_EQ(index_of(pq_remove_min(q).item), 2);
    EXPECT_EQ(index_of(pq_remove_min(q).item), 4);
}

TEST(PriorityQueue, NegativeDepthsComeBeforeZeroAndPositiveOnes) {
    PriorityQueue q;
    const std::vector<std::pair<double, int>> in = {{0.0, 1}, {3.0, 2},  {-2.0, 3},
                                                    {0.0, 4}, {-0.5, 5}, {1e-9, 6}};
    for (const auto& [d, i] : in) pq_insert(q, d, item(i));
    std::vector<double> depths;
    std::vector<int> items;
    while (q.size > 0) {
        const QueueEntry e = pq_remove_min(q);
        depths.push_back(e.depth);
        items.push_back(index_of(e.item));
    }
    // The exact comparison holds because depths are stored and returned, never computed.
    EXPECT_EQ(depths, (std::vector<double>{-2.0, -0.5, 0.0, 0.0, 1e-9, 3.0}));
    // Just the two negative depths have their items checked: items 1 and 4 tie at 0.0, and their
    // order is not this test's concern.
    EXPECT_EQ(items[0], 3);
    EXPECT_EQ(items[1], 5);
}

TEST(PriorityQueue, MixedInsertsAndRemovalsAlwaysYieldTheSmallestDepth) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> depth(-10.0, 10.0);
    PriorityQueue q;
    // The multiset keeps repeated depths, and its first element is the smallest, which makes it
    // the model for the queue.
    std::multiset<double> reference;
    for (int step = 0; step < 20000; ++step) {
        // An empty reference forces an insert, so the queue is never asked for an entry it lacks.
        // Otherwise about two steps in three insert, and the heap grows by roughly a third of an
        // entry per step, well past its first slots.
        if (reference.empty() || rng() % 3 != 0) {
            // Rounded so that many depths repeat.
            const double d = std::round(depth(rng) * 4) / 4;
            pq_insert(q, d, item(step % 5000));
            reference.insert(d);
        } else {
            // Depths alone are compared, since the multiset does not know which of several tied
            // items the heap gives first. Quarters are exact in binary (3.3 becomes 13.2, then 13,
            // then 3.25), so equality is exact.
            ASSERT_EQ(pq_remove_min(q).depth, *reference.begin()) << "step " << step;
            reference.erase(reference.begin());
        }
        ASSERT_EQ(q.size, static_cast<int>(reference.size()));
    }
    expect_heap_invariant(q);
}

TEST(PriorityQueue, GrowsPastItsFirstSlotsKeepingEveryEntryAndTheOrder) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> depth(-50, 50);  // many ties
    std::vector<double> depths(3000);
    for (double& d : depths) d = depth(rng);

    // One queue grows on demand from nothing; the other has all its slots from the start. Growth
    // must not disturb the heap, so both give the very same sequence, ties included.
    PriorityQueue grown;
    PriorityQueue roomy;
    // Resizing entries adds slots without adding entries: size, which counts the live ones, stays
    // 0.
    roomy.entries.resize(8192);
    for (std::size_t i = 0; i < depths.size(); ++i) {
        pq_insert(grown, depths[i], item(static_cast<int>(i)));
        pq_insert(roomy, depths[i], item(static_cast<int>(i)));
    }
    EXPECT_EQ(grown.size, 3000);
    // Strictly more than 3000, because slot 0 is unused and 3000 entries need at least 3001 slots.
    EXPECT_GT(grown.entries.size(), 3000u);
    expect_heap_invariant(grown);

    std::vector<double> out;
    std::vector<int> grown_items;
    while (grown.size > 0) {
        const QueueEntry e = pq_remove_min(grown);
        out.push_back(e.depth);
        grown_items.push_back(index_of(e.item));
    }
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    EXPECT_EQ(grown_items, drain(roomy));
    std::vector<int> sorted_items = grown_items;
    std::sort(sorted_items.begin(), sorted_items.end());
    // After sorting, position i must hold i, which shows that growth neither lost an entry nor
    // duplicated one.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(sorted_items[static_cast<std::size_t>(i)], i);
}

TEST(PriorityQueue, FirstSlotsHold511EntriesAndThe512thGrowsTheQueue) {
    PriorityQueue q;
    // Depths fall from 511 to 1, so each insert is the new minimum and climbs to the root. With
    // slot 0 unused, these 511 entries fill the 512 slots exactly.
    for (int i = 0; i < PQ_CAPACITY - 1; ++i) pq_insert(q, 511.0 - i, item(i));
    EXPECT_EQ(q.entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    pq_insert(q, -1.0, item(4000));
    EXPECT_EQ(q.size, PQ_CAPACITY);
    EXPECT_GT(q.entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    // The entry whose insert caused the growth must still rise to the root, and the next smallest,
    // depth 1.0, must follow it.
    EXPECT_EQ(index_of(pq_remove_min(q).item), 4000);
    EXPECT_EQ(pq_remove_min(q).depth, 1.0);
}

TEST(PriorityQueue, RemovingFromAnEmptyQueueIsASceneErrorReportedWhereReadingStopped) {
    PriorityQueue q;
    pq_insert(q, 1.0, item(1));
    // Leaves the queue with slots allocated but no entries, so the error has to depend on size and
    // not on the storage.
    pq_remove_min(q);
    std::string text;
    try {
        pq_remove_min(q);
    } catch (const SceneError& e) {
        text = e.text;
    }
    // Had nothing been thrown, text would still be empty and this would fail.
    EXPECT_EQ(text, "priority queue is empty");

    // The run reports such an error as it does an error of the scene: the location, then the text.
    test::ConsoleCapture console;
    report_location(ParseLocation{"scene.zel", 4});
    print_err("%s", text.c_str());
    EXPECT_EQ(console.err(), "\nError in file scene.zel line 5\npriority queue is empty");
}

TEST(TreeRef, TellsNodesFromPrimitivesAndKeepsTheIndex) {
    struct RefCase {
        std::uint32_t index;
        bool primitive;
    };
    // Both kinds are tried at the smallest and largest index, where a mark for the kind would be
    // most likely to disturb the index.
    const RefCase cases[] = {{0, false},
                             {0, true},
                             {1, false},
                             {1, true},
                             {12345, true},
                             {12345, false},
                             {TreeRef::MAX_INDEX, false},
                             {TreeRef::MAX_INDEX, true}};
    for (const RefCase& c : cases) {
        const TreeRef ref = c.primitive ? TreeRef::primitive(c.index) : TreeRef::node(c.index);
        SCOPED_TRACE(testing::Message() << c.index << (c.primitive ? " primitive" : " node"));
        EXPECT_EQ(ref.index(), c.index);
        EXPECT_EQ(ref.is_primitive(), c.primitive);
        EXPECT_EQ(ref.is_node(), !c.primitive);
        // The same index of the other kind is another reference.
        EXPECT_NE(ref, c.primitive ? TreeRef::node(c.index) : TreeRef::primitive(c.index));
        EXPECT_EQ(ref, c.primitive ? TreeRef::primitive(c.index) : TreeRef::node(c.index));
    }
}

TEST(NodeQueue, IsALastInFirstOutStackThatGrowsPast512Nodes) {
    NodeQueue nodes;
    for (int i = 0; i < 2000; ++i) node_push(nodes, node(i));
    EXPECT_EQ(nodes.count, 2000);
    // Popping down from 1999 checks that nodes pushed before each growth survived it, in order.
    for (int i = 1999; i >= 0; --i) ASSERT_EQ(node_index_of(node_pop(nodes)), i);
    EXPECT_EQ(nodes.count, 0);
}

TEST(SharedQueues, AreCreatedWithTheirSlotsCountedAsVistaMemoryGrowthIncluded) {
    SharedQueues queues;
    MemoryCounters memory;
    pq_create_shared(queues, memory);
    // One heap entry and one node pointer for each of the PQ_CAPACITY slots.
    const long created = static_cast<long>(PQ_CAPACITY * (sizeof(QueueEntry) + sizeof(void*)));
    EXPECT_EQ(memory.vista_memory, created);
    EXPECT_EQ(memory.total_memory, created);
    EXPECT_EQ(memory.light_memory, 0);
    EXPECT_EQ(queues.queue.entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    EXPECT_EQ(queues.nodes.nodes.size(), static_cast<std::size_t>(PQ_CAPACITY));

    // The two loops differ by one on purpose. The heap wastes slot 0, so its 512th insert already
    // grows it; the node stack holds 512 nodes and grows at the 513th push.
    for (int i = 0; i < PQ_CAPACITY; ++i) pq_insert(queues.queue, i, item(i));
    for (int i = 0; i <= PQ_CAPACITY; ++i) node_push(queues.nodes, node(i));
    // Each queue grew once, by PQ_CAPACITY slots. The inserts are not handed the counters, so the
    // growth is charged through what pq_create_shared set up.
    EXPECT_EQ(memory.vista_memory,
              created + static_cast<long>(PQ_CAPACITY * (sizeof(QueueEntry) + sizeof(void*))));
}

}  // namespace
}  // namespace zeltra
