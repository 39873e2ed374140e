#pragma once
// A REST source served on the loopback interface for one test: its answers are scripted per
// request path, every request is kept, and the address rules let plain http to it through while the
// fixture lives.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace VkzTest::Rest {

// One scripted answer: status and body (JSON).
struct Answer {
    int Status = 200;
    std::string Body;
};

class RestSourceTest : public ::testing::Test {
protected:
    RestSourceTest()
        : server_([this](const Http::Request& request) -> std::optional<std::string> {
              std::lock_guard lock(lock_);
              const auto target = request.Method + " " + request.Target;
              const auto found = answers_.find(target);
              if (found == answers_.end()) {
                  return Http::Response(404, "Not Found", "{}");
              }
              return Http::Response(found->second.Status, found->second.Status == 200 ? "OK" : "Failed",
                                    found->second.Body, {{"Content-Type", "application/json"}});
          }) {
        rules_.AllowLoopbackHttp = true;
        source_ = Vestrel::Tamsel::Core::SourceRecord(std::string("store"), Vestrel::Tamsel::Core::SourceKind::Rest,
                                                      server_.Url("/api/"), std::string("StoreId"));
    }

    // Answers "<METHOD> <target>" (the target as sent, escapes included) from now on.
    void Script(const std::string& methodAndTarget, Answer answer) {
        std::lock_guard lock(lock_);
        answers_[methodAndTarget] = std::move(answer);
    }
    std::vector<Http::Request> Requests() const { return server_.Requests(); }

    Lumapak::Core::Runtime::ManualClock clock_;
    Lumapak::Core::Runtime::ScopedClockOverride useClock_{clock_};
    Vestrel::Tamsel::Core::SourceAddressRules rules_;
    Vestrel::Tamsel::Core::ScopedSourceAddressRulesOverride useRules_{rules_};
    TempDir root_;
    Lumapak::Core::Net::HttpClient client_;
    Vestrel::Tamsel::Core::SourceRecord source_;

private:
    std::mutex lock_;
    std::map<std::string, Answer> answers_;
    Http::LoopbackServer server_;
};

} // namespace VkzTest::Rest
