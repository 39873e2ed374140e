/*
 * Builds the messages of the core exceptions and keeps the data behind them. Each constructor
 * passes its arguments to a message helper for the base class and then moves them into its
 * members. Base classes are initialized before members, so the helpers read the arguments while
 * they are still whole.
 */
#include "Vestrel/Tamsel/Core/CoreErrors.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace {

// Null text becomes empty, so a missing name shows as '' in a message.
std::string Or(const Text& text) { return text.value_or(std::string()); }

// An exception_ptr can only be inspected by throwing it again. Null pointers and exceptions not
// derived from std::exception give an empty text.
std::string MessageOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string SourceSearchMessage(const RepositoryWarning& warning) {
    return "Failed during source operation '" + Or(warning.Operation) + "' for '" + Or(warning.SourceName) +
           "': " + Or(warning.Message);
}

std::string MissingVersionMessage(const Text& packageId, const Text& sourceName, const Text& version,
                                  const Text& channel, const std::exception_ptr& refreshFailure) {
    // The check for null comes first, so `*channel` is reached only when there is a value. A blank
    // channel leaves the whole phrase out.
    const std::string channelPart = IsNullOrWhiteSpace(channel) ? std::string() : " with channel '" + *channel + "'";
    std::string message = "Version '" + Or(version) + "'" + channelPart + " was not found for package '" +
                          Or(packageId) + "' in source '" + Or(sourceName) + "'.";
    if (refreshFailure) {
        message += " The source refresh also failed: " + MessageOf(refreshFailure);
    }
    return message;
}

std::string MultipleMatchesMessage(const std::vector<SearchMatch>& matches) {
    // With 12 matches the text names the first 10; the exception itself still holds all 12.
    constexpr std::size_t shown = 10;
    std::vector<std::string> choices;
    for (std::size_t i = 0; i < std::min(matches.size(), shown); ++i) {
        const auto& match = matches[i];
        choices.push_back(Or(match.Name) + " [" + Or(match.Id) + "] (" + Or(match.SourceName) + ")");
    }
    return "multiple packages matched: " + Lumapak::Core::Text::Join(choices, ", ");
}

} // namespace

// The message is that of the inner exception alone; the operation is kept only as a member.
SourceOperationException::SourceOperationException(std::string operation, std::exception_ptr inner)
    : Error(MessageOf(inner)), operation_(std::move(operation)), inner_(std::move(inner)) {}

SourceSearchException::SourceSearchException(RepositoryWarning warning, std::exception_ptr inner)
    : InvalidOperationError(SourceSearchMessage(warning)), warning_(std::move(warning)), inner_(std::move(inner)) {}

MissingPackageVersionException::MissingPackageVersionException(Text packageId, Text sourceName, Text version,
                                                               Text channel, std::exception_ptr refreshFailure)
    : InvalidOperationError(MissingVersionMessage(packageId, sourceName, version, channel, refreshFailure)),
      packageId_(std::move(packageId)), sourceName_(std::move(sourceName)), version_(std::move(version)),
      channel_(std::move(channel)), refreshFailure_(std::move(refreshFailure)) {}

// Repeats `first` with another refresh failure: the four texts are copied and the message is built
// anew. A refresh failure that `first` already had is not carried over.
MissingPackageVersionException::MissingPackageVersionException(const MissingPackageVersionException& first,
                                                               std::exception_ptr refreshFailure)
    : MissingPackageVersionException(first.packageId_, first.sourceName_, first.version_, first.channel_,
                                     std::move(refreshFailure)) {}

MultiplePackageMatchesException::MultiplePackageMatchesException(std::vector<SearchMatch> matches)
    : InvalidOperationError(MultipleMatchesMessage(matches)), matches_(std::move(matches)) {}

} // namespace Vestrel::Tamsel::Core
