#pragma once
// The protection service's countdowns and the clock they read. The loop
// measures real elapsed time between its passes, so time spent in a long
// survey or re-evaluation counts against every countdown.

// Seconds on a monotonic scale; the service uses the performance counter,
// tests a clock they advance by hand.
class ITessikClock {
public:
    virtual ~ITessikClock() = default;
    virtual double Now() = 0;
};

class PerformanceClock : public ITessikClock {
public:
    PerformanceClock();
    double Now() override;

private:
    long long frequency_ = 0;
};

// A one-shot countdown: once fired it stays disarmed until armed again.
class CountdownTimer {
public:
    void Disarm() {
        armed_ = 0;
        seconds_ = 0;
    }
    void Arm(double seconds) {
        armed_ = 1;
        seconds_ = seconds;
    }
    // 1 when the elapsed seconds brought an armed timer to 0 or below (it is
    // disarmed then); 0 otherwise.
    int Advance(double elapsed);

    int IsArmed() const { return armed_; }
    double GetSecondsLeft() const { return seconds_; }

private:
    int armed_ = 0;
    double seconds_ = 0;
};

// The network's quiet time, shared by every network call of the service (the
// console's and the rating service's). A call that failed only after waiting
// out a time-out shows servers that accept and never answer; each further
// call would wait as long, and the independent retries would chain into a
// batch held for several time-outs. So after one, no call goes out until the
// loop has had a pass that found no new change events: the waiting events
// have then been dispatched and evaluated without fresh ratings or reports,
// and the calls resume on their own timers.
class NetworkQuiet {
public:
    // Seconds after which a failed call counts as one that waited out a
    // network time-out (the network library's shortest is 15 s).
    static constexpr double kWaitedOut = 10;

    explicit NetworkQuiet(ITessikClock* clock = nullptr) : clock_(clock) {}
    void SetClock(ITessikClock& clock) { clock_ = &clock; }

    int Allows() const { return !quiet_; }
    // Makes the call (returning 1 on success) unless quiet, else returns 0.
    // A failure that took kWaitedOut seconds or more starts the quiet.
    template <class NetworkCall>
    int Call(NetworkCall&& call) {
        if (quiet_) return 0;
        const double start = clock_ ? clock_->Now() : 0;
        const int result = call();
        if (!result && clock_ && clock_->Now() - start >= kWaitedOut) quiet_ = 1;
        return result;
    }
    // The loop found no new change events.
    void NoteIdlePass() { quiet_ = 0; }

private:
    ITessikClock* clock_ = nullptr;
    int quiet_ = 0;
};
