// The calendar clock in whole seconds, behind an interface so tests can set the time.
#pragma once

namespace zeltra {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual long now_seconds() = 0;
};

class SystemClock final : public Clock {
  public:
    long now_seconds() override;
};

// A clock that shows what it is told, for tests.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(long seconds = 0) : seconds_(seconds) {}
    void set(long seconds) { seconds_ = seconds; }
    long now_seconds() override { return seconds_; }

  private:
    long seconds_;
};

// The clock of this run; the system's calendar clock until another is installed.
Clock& clock();
// Installs a clock (not owned); nullptr goes back to the system clock.
void set_clock(Clock* clock);

}  // namespace zeltra
