// The network quiet: with the console and the rating service accepting
// connections and never answering, no pass of the loop waits more than one
// network time-out, events arriving meanwhile are dispatched at the end of
// that wait, and the calls resume after a pass that found nothing new.

#include <functional>
#include <map>
#include <vector>

#include "TessikWorkTesting.h"

using namespace tessiktest;

namespace {

constexpr double kTimeOut = 30;  // the network client's receive time-out

// The servers as the loop sees them: each call waits out the time-out on
// the hand-driven clock and fails; a change event may arrive meanwhile.
struct Stall {
    double* now = nullptr;
    int connectAnswers = 0;  // the console accepts the connection itself
    int surveysAnswer = 0;   // the rating service answers at once
    int connected = 0;
    int connects = 0, syncs = 0, polls = 0, reports = 0;
    int fullSurveys = 0, pendingSurveys = 0;
    // Called in the middle of every stalled call.
    std::function<void()> duringCall;
    int WaitOut() {
        if (duringCall) duringCall();
        *now += kTimeOut;
        return 0;
    }
};

class StalledLink : public UnattachedConsoleLink {
public:
    explicit StalledLink(Stall* s) : s_(s) {}
    int Connect() override {
        ++s_->connects;
        if (s_->connectAnswers) return s_->connected = 1;
        return s_->WaitOut();
    }
    int IsConnected() const override { return s_->connected; }
    int Synchronise() override {
        ++s_->syncs;
        return s_->WaitOut();
    }
    int FetchProfileLevel(int&) override {
        ++s_->polls;
        return s_->WaitOut();
    }
    int FetchMessages() override {
        ++s_->polls;
        return s_->WaitOut();
    }
    int ReportChanges(const ChangeEventResultTable&) override {
        ++s_->reports;
        return s_->WaitOut();
    }

private:
    Stall* s_;
};

// Keeps to the shared quiet as the rating surveys do.
class StalledSurveys : public ITessikSurveys {
public:
    explicit StalledSurveys(Stall* s) : s_(s) {}
    int TakeFullSurvey() override {
        return quiet_->Call([&] {
            ++s_->fullSurveys;
            return s_->WaitOut();
        });
    }
    int TakeVerificationSurvey() override { return TakeFullSurvey(); }
    int SurveyPending(const std::vector<int>&) override {
        return quiet_->Call([&] {
            ++s_->pendingSurveys;
            return s_->surveysAnswer ? 1 : s_->WaitOut();
        });
    }
    void ShareNetworkQuiet(NetworkQuiet& quiet) override { quiet_ = &quiet; }

private:
    Stall* s_;
    NetworkQuiet* quiet_ = nullptr;
};

// Surveys each batch before it counts as dispatched, as the dispatch does.
class SurveyingHandlers : public KeyOnlyHandlers {
public:
    SurveyingHandlers(double* now, std::map<int, double>* dispatchedAt)
        : now_(now), dispatchedAt_(dispatchedAt) {}
    void Attach(const TessikServiceContext& context) override { surveys_ = context.surveys; }
    void DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) override {
        std::vector<int> keys;
        for (unsigned i = 0; i < events.GetRowCount(); ++i)
            keys.push_back(events.GetKey(static_cast<int>(i)));
        surveys_->SurveyPending(keys);
        for (int key : keys) (*dispatchedAt_)[key] = *now_;
        KeyOnlyHandlers::DispatchChangeEvents(events, lastKey);
    }

private:
    double* now_;
    std::map<int, double>* dispatchedAt_;
    ITessikSurveys* surveys_ = nullptr;
};

class NetworkQuietFixture : public WorkFixture {
protected:
    void SetUp() override {
        WorkFixture::SetUp();
        stall_.now = &now_;
        db_ = OpenHistory();
        loadPoint_ = AddLoadPoint(*db_);
        ASSERT_GT(loadPoint_, 0);
        TessikWorkParts parts;
        parts.clock = std::make_unique<FakeClock>(&now_);
        parts.link = std::make_unique<StalledLink>(&stall_);
        parts.surveys = std::make_unique<StalledSurveys>(&stall_);
        parts.handlers = std::make_unique<SurveyingHandlers>(&now_, &dispatchedAt_);
        parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
        parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) {
            return 1;
        };
        work_ = std::make_unique<VostrelTessik>(log_, std::move(parts));
        ASSERT_EQ(VostrelTessik::kStartReady, work_->Start(&settings_));
    }

    // A change event written by the logging service now.
    void Arrive() {
        const int key = db_->AddChangeEventEntry(loadPoint_, 0, 1);
        ASSERT_GT(key, 0);
        arrivedAt_[key] = now_;
    }
    // One pass of the loop; the seconds it waited on the network.
    double Pass(int* busy = nullptr) {
        const double start = now_;
        work_->Tick();
        work_->CheckLinkState();
        const int found = work_->PollChangeEvents();
        if (busy) *busy = found;
        return now_ - start;
    }

    Stall stall_;
    std::unique_ptr<VostrelDatabase> db_;
    int loadPoint_ = 0;
    std::map<int, double> arrivedAt_, dispatchedAt_;
    std::unique_ptr<VostrelTessik> work_;
};

TEST_F(NetworkQuietFixture, NoPassWaitsOverOneTimeOutAndCallsResumeAfterAnIdlePass) {
    // Every stalled call lets one event in.
    stall_.duringCall = [&] { Arrive(); };

    // Start: the connection waits out, so the full survey is not tried.
    work_->BeginRun();
    EXPECT_EQ(1030, now_);
    EXPECT_EQ(1, stall_.connects);
    EXPECT_EQ(0, stall_.fullSurveys);

    // The event that came in is dispatched without a further wait, unrated;
    // the pass after finds nothing new.
    int busy = 0;
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(1, busy);
    EXPECT_EQ(0, stall_.pendingSurveys);
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(0, busy);

    // A minute later the survey retry, the reconnect and a batch fall due in
    // one pass: only the first call goes out.
    now_ += 60;
    Arrive();
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(1, stall_.fullSurveys);
    EXPECT_EQ(1, stall_.connects);
    EXPECT_EQ(0, stall_.pendingSurveys);
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(0, busy);

    // The skipped reconnect waited its next turn; then it goes out again.
    now_ += 59;
    EXPECT_EQ(0, Pass());
    EXPECT_EQ(1, stall_.connects);
    now_ += 1;
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(2, stall_.connects);
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(0, busy);

    // The console takes the connection but answers nothing after it: the
    // synchronisation waits out, and neither the batch's survey nor its
    // report is tried until an idle pass.
    stall_.connectAnswers = 1;
    now_ += 60;
    Arrive();
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(3, stall_.connects);
    EXPECT_EQ(1, stall_.syncs);
    EXPECT_EQ(0, stall_.pendingSurveys);
    EXPECT_EQ(0, stall_.reports);
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(0, busy);

    // Resumed: a batch is surveyed (one time-out), its report is skipped.
    now_ += 40;
    EXPECT_EQ(0, Pass());
    Arrive();
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(1, stall_.pendingSurveys);
    EXPECT_EQ(0, stall_.reports);
    // The poll falls due in the next pass, during the quiet: skipped.
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(1, busy);
    EXPECT_EQ(0, stall_.polls);
    EXPECT_EQ(0, Pass());

    // With the rating service answering, the batch's report goes out, and
    // waits out in its turn.
    stall_.surveysAnswer = 1;
    Arrive();
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(2, stall_.pendingSurveys);
    EXPECT_EQ(1, stall_.reports);
    EXPECT_EQ(0, Pass(&busy));
    EXPECT_EQ(1, busy);
    EXPECT_EQ(2, stall_.pendingSurveys);
    EXPECT_EQ(1, stall_.reports);

    // After an idle pass the poll goes out on its own timer; its first call
    // waits out and the second is not made.
    EXPECT_EQ(0, Pass());
    now_ += 29;  // its minute began with the skipped poll
    EXPECT_EQ(0, Pass());
    EXPECT_EQ(0, stall_.polls);
    now_ += 1;
    EXPECT_EQ(kTimeOut, Pass());
    EXPECT_EQ(1, stall_.polls);

    // Every event was dispatched within one time-out of its arrival.
    ASSERT_EQ(arrivedAt_.size(), dispatchedAt_.size());
    for (const auto& [key, arrived] : arrivedAt_) {
        ASSERT_TRUE(dispatchedAt_.count(key)) << key;
        EXPECT_LE(dispatchedAt_[key] - arrived, kTimeOut) << key;
    }
}

}  // namespace
