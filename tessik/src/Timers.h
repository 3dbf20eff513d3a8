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
