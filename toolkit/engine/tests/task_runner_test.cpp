// Tasks and timers of the engine's function table, on the real message loop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace qv::test {
namespace {

// Timer records each firing's name and time, so tests can check order and lateness.
class TaskRunner : public EngineFixture {
 public:
  struct Mark {
    TaskRunner* test;
    std::string name;
  };
  uint64_t Timer(int64_t delay, const char* name) {
    // Each Mark sits in its own heap block, so the pointer handed to start_timer stays valid while
    // marks grows.
    marks.push_back(std::make_unique<Mark>(Mark{this, name}));
    return api().start_timer(api().ctx, delay, &Record, marks.back().get());
  }
  static void Record(void* user) {
    auto* mark = static_cast<Mark*>(user);
    mark->test->order.push_back(mark->name);
    mark->test->firedAt.push_back(mark->test->api().now_ms(mark->test->api().ctx));
  }
  std::vector<std::unique_ptr<Mark>> marks;
  std::vector<std::string> order;
  std::vector<int64_t> firedAt;
};

TEST_F(TaskRunner, TimersFireInDeadlineOrderAndNotEarly) {
  int64_t start = api().now_ms(api().ctx);
  Timer(60, "c");
  uint64_t a = Timer(20, "a");
  Timer(40, "b");
  // With equal deadlines, the timer started first fires first.
  Timer(20, "a2");  // same deadline as "a": fires after it
  uint64_t cancelled = Timer(30, "cancelled");
  // Ids are nonzero; 0 is never a timer's id.
  EXPECT_GT(a, 0u);
  api().cancel_timer(api().ctx, cancelled);
  api().cancel_timer(api().ctx, 987654);  // unknown: ignored
  // Once four timers have fired, another 60 ms pass so that a firing of the cancelled timer would
  // show as a fifth entry.
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 4; }));
  PumpFor(60);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a2", "b", "c"}));
  // Not early: for example, "b" was due at start+40 and must not be stamped before that.
  EXPECT_GE(firedAt[0], start + 20);
  EXPECT_GE(firedAt[2], start + 40);
  EXPECT_GE(firedAt[3], start + 60);
  // A fired id is unknown now.
  api().cancel_timer(api().ctx, a);
}

// At 10 ms the outer timer cancels "victim", which is due at 50, and starts a zero-delay timer, so
// only the new one may fire within 120 ms.
TEST_F(TaskRunner, TimerStartedAndCancelledFromInsideATimer) {
  struct Ctx {
    TaskRunner* test;
    uint64_t victim = 0;
  } ctx{this};
  ctx.victim = Timer(50, "victim");
  api().start_timer(
      api().ctx, 10,
      [](void* user) {
        auto* c = static_cast<Ctx*>(user);
        c->test->api().cancel_timer(c->test->api().ctx, c->victim);
        c->test->Timer(0, "started inside");
      },
      &ctx);
  PumpFor(120);
  EXPECT_EQ(order, (std::vector<std::string>{"started inside"}));
}

TEST_F(TaskRunner, TasksFromAWorkerThreadRunOnTheUiThreadInOrder) {
  struct Ctx {
    DWORD uiThread = GetCurrentThreadId();
    std::vector<int> ran;
    bool allOnUiThread = true;
  } ctx;
  struct Item {
    Ctx* ctx;
    int n;
  };
  const QvEngineApi* a = &api();
  // Each Item is allocated here and freed by its task through unique_ptr.
  std::thread worker([a, &ctx] {
    for (int i = 0; i < 100; ++i)
      a->post_task(
          a->ctx,
          [](void* user) {
            std::unique_ptr<Item> item(static_cast<Item*>(user));
            item->ctx->ran.push_back(item->n);
            if (GetCurrentThreadId() != item->ctx->uiThread) item->ctx->allOnUiThread = false;
          },
          new Item{&ctx, i});
  });
  // Joining first means all 100 tasks are queued before the loop runs any of them.
  worker.join();
  EXPECT_TRUE(ctx.ran.empty());  // nothing runs before the loop does
  ASSERT_TRUE(PumpUntil([&] { return ctx.ran.size() == 100; }));
  EXPECT_TRUE(ctx.allOnUiThread);
  // Tasks from one thread run in the order they were posted.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ctx.ran[i], i);
}

TEST_F(TaskRunner, NothingRunsAfterTheEngineEnded) {
  int ran = 0;
  auto count = [](void* user) { ++*static_cast<int*>(user); };
  api().post_task(api().ctx, count, &ran);
  api().start_timer(api().ctx, 0, count, &ran);
  api().start_timer(api().ctx, 20, count, &ran);
  const QvEngineApi* a = &api();
  // After Release, work queued earlier and work posted later must both be dropped.
  Release();
  a->post_task(a->ctx, count, &ran);
  // start_timer on an ended engine still returns a nonzero id; the callback just never runs.
  EXPECT_GT(a->start_timer(a->ctx, 0, count, &ran), 0u);
  PumpFor(80);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace qv::test
