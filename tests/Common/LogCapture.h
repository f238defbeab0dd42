// Helpers shared by the foundation tests (H1's files).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/String.h"

namespace YalmoTest {

inline std::u16string U(Yalmo::StringPtr s) {
    return std::u16string(s.Str());
}

// Captures both log channels into memory while alive (restores the previous sinks).
class LogCapture {
public:
    struct Call {
        std::u16string mText;
        bool mNewline;
        int mChannel; // 0 trace, 1 error
    };

    LogCapture() {
        Yalmo::GetTraceSink(mOldTrace, mOldTraceContext);
        Yalmo::GetErrorSink(mOldError, mOldErrorContext);
        Yalmo::SetTraceSink(&Sink, &mTrace);
        Yalmo::SetErrorSink(&Sink, &mError);
        mTrace.mOwner = this;
        mError.mOwner = this;
        mError.mChannel = 1;
    }
    ~LogCapture() {
        Yalmo::SetTraceSink(mOldTrace, mOldTraceContext);
        Yalmo::SetErrorSink(mOldError, mOldErrorContext);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    // The messages (sink calls with newline true, or every call when timestamps are off), by channel.
    std::vector<std::u16string> Messages(int channel) {
        std::vector<std::u16string> out;
        for (const Call& c : Calls())
            if (c.mChannel == channel && c.mNewline) out.push_back(c.mText);
        return out;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

private:
    struct Context {
        LogCapture* mOwner = nullptr;
        int mChannel = 0;
    };
    static void Sink(const char16_t* text, void* context, bool newline) {
        auto* c = static_cast<Context*>(context);
        std::lock_guard<std::mutex> lock(c->mOwner->mMutex);
        c->mOwner->mCalls.push_back({text, newline, c->mChannel});
    }

    Yalmo::LogSink mOldTrace = nullptr, mOldError = nullptr;
    void* mOldTraceContext = nullptr;
    void* mOldErrorContext = nullptr;
    Context mTrace, mError;
    std::mutex mMutex;
    std::vector<Call> mCalls;
};

// Counts assertion reports made while alive.
class AssertCounter {
public:
    AssertCounter() : mStart(Yalmo::AssertReportCount()) {}
    unsigned Count() const { return Yalmo::AssertReportCount() - mStart; }

private:
    unsigned mStart;
};

} // namespace YalmoTest
