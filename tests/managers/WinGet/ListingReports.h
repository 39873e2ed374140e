/*
 * Registers a callback with PackageListingScope for as long as one object lives, rethrowing each
 * reported exception_ptr to read its text.
 */
#pragma once
// Collects the failures the current flow reports incomplete, as their messages.

#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"

#include <exception>
#include <string>
#include <vector>

namespace WinGetTest {

class Reports {
public:
    Reports()
        : tracking_(Lumapak::PackageEngine::Listing::PackageListingScope::TrackFailures(
              [this](const std::exception_ptr& error) {
                  try {
                      std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                      messages.emplace_back(e.what());
                  }
              })) {}
    std::vector<std::string> messages;

private:
    // Declared after messages, so the vector exists before the callback that captures this is
    // registered and is destroyed after this member.
    Lumapak::PackageEngine::Listing::PackageListingScope::RestoreTracking tracking_;
};

} // namespace WinGetTest
