#include "Installers/FakeMsiApi.h"

#include <algorithm>
#include <cstring>

namespace VkzTest {

using namespace Lumapak::PackageEngine::Installers;

namespace {

// Counts itself as an open handle for its lifetime.
class Counted {
public:
    explicit Counted(std::shared_ptr<FakeMsiApi::Log> log) : log_(std::move(log)) {
        ++log_->OpenHandles;
        ++log_->HandlesEverOpened;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --log_->OpenHandles; }

protected:
    std::shared_ptr<FakeMsiApi::Log> log_;
};

class FakeRecord final : public MsiRecord, Counted {
public:
    FakeRecord(FakeRow row, std::shared_ptr<FakeMsiApi::Log> log) : Counted(std::move(log)), row_(std::move(row)) {}

    std::optional<std::string> GetString(unsigned field) const override {
        const FakeField* value = Field(field);
        if (value == nullptr || std::holds_alternative<FakeNull>(*value)) {
            return std::string();
        }
        if (const auto* text = std::get_if<std::string>(value)) {
            return *text;
        }
        if (const auto* number = std::get_if<std::int32_t>(value)) {
            return std::to_string(*number);
        }
        return std::nullopt;
    }

    std::optional<std::int32_t> GetInteger(unsigned field) const override {
        const FakeField* value = Field(field);
        if (value != nullptr) {
            if (const auto* number = std::get_if<std::int32_t>(value)) {
                return *number;
            }
        }
        return std::nullopt;
    }

    std::uint32_t ReadStream(unsigned field, std::span<std::byte> buffer, std::size_t& count) override {
        count = 0;
        const FakeField* value = Field(field);
        const auto* stream = value != nullptr ? std::get_if<FakeStream>(value) : nullptr;
        if (stream == nullptr) {
            return MsiResult::InvalidDatatype;
        }
        if (stream->FailsToRead) {
            return MsiResult::FunctionFailed;
        }
        count = std::min(buffer.size(), stream->Bytes.size() - position_);
        if (count > 0) { // an empty stream or buffer may have no storage, and memcpy takes none
            std::memcpy(buffer.data(), stream->Bytes.data() + position_, count);
        }
        position_ += count;
        return MsiResult::Success;
    }

private:
    const FakeField* Field(unsigned field) const {
        return field >= 1 && field <= row_.size() ? &row_[field - 1] : nullptr;
    }

    FakeRow row_;
    std::size_t position_ = 0;
};

class FakeView final : public MsiView, Counted {
public:
    FakeView(const FakeQuery& query, std::shared_ptr<FakeMsiApi::Log> log) : Counted(std::move(log)), query_(query) {}

    std::uint32_t Execute(std::span<const std::string> parameters) override {
        log_->BoundParameters.emplace_back(parameters.begin(), parameters.end());
        if (query_.ExecuteResult != MsiResult::Success) {
            return query_.ExecuteResult;
        }
        if (parameters.empty()) {
            rows_ = query_.Rows;
        } else {
            const auto found = query_.RowsByParameter.find(parameters.front());
            rows_ = found == query_.RowsByParameter.end() ? std::vector<FakeRow>{} : found->second;
        }
        executed_ = true;
        return MsiResult::Success;
    }

    std::uint32_t Fetch(std::unique_ptr<MsiRecord>& record) override {
        record.reset();
        if (!executed_) {
            return MsiResult::FunctionFailed;
        }
        if (query_.FailingFetch && *query_.FailingFetch == next_) {
            return MsiResult::FunctionFailed;
        }
        if (next_ >= rows_.size()) {
            return MsiResult::NoMoreItems;
        }
        record = std::make_unique<FakeRecord>(rows_[next_++], log_);
        return MsiResult::Success;
    }

private:
    const FakeQuery& query_;
    std::vector<FakeRow> rows_;
    std::size_t next_ = 0;
    bool executed_ = false;
};

class FakeSummaryInfo final : public MsiSummaryInfo, Counted {
public:
    FakeSummaryInfo(const FakeSummary& summary, std::shared_ptr<FakeMsiApi::Log> log)
        : Counted(std::move(log)), summary_(summary) {}

    std::optional<std::string> GetString(unsigned property) const override {
        const auto found = summary_.Strings.find(property);
        return found == summary_.Strings.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::int32_t> GetInteger(unsigned property) const override {
        const auto found = summary_.Integers.find(property);
        return found == summary_.Integers.end() ? std::nullopt : std::optional(found->second);
    }

private:
    const FakeSummary& summary_;
};

class FakeDatabase final : public MsiDatabaseHandle, Counted {
public:
    FakeDatabase(const FakeMsiApi& api, std::shared_ptr<FakeMsiApi::Log> log) : Counted(std::move(log)), api_(api) {}

    std::uint32_t OpenView(MsiQueryText query, std::unique_ptr<MsiView>& view) override {
        view.reset();
        const std::string text(query.Text());
        log_->OpenedQueries.push_back(text);
        const auto found = api_.Queries.find(text);
        if (found == api_.Queries.end()) {
            return MsiResult::BadQuerySyntax;
        }
        if (found->second.OpenResult != MsiResult::Success) {
            return found->second.OpenResult;
        }
        view = std::make_unique<FakeView>(found->second, log_);
        return MsiResult::Success;
    }

    std::uint32_t GetSummaryInformation(std::unique_ptr<MsiSummaryInfo>& summary) override {
        summary.reset();
        if (api_.Summary.OpenResult != MsiResult::Success) {
            return api_.Summary.OpenResult;
        }
        summary = std::make_unique<FakeSummaryInfo>(api_.Summary, log_);
        return MsiResult::Success;
    }

private:
    const FakeMsiApi& api_;
};

} // namespace

std::uint32_t FakeMsiApi::OpenDatabaseReadOnly(const std::filesystem::path&,
                                               std::unique_ptr<MsiDatabaseHandle>& database) const {
    database.reset();
    if (OpenResult != MsiResult::Success) {
        return OpenResult;
    }
    database = std::make_unique<FakeDatabase>(*this, Observed);
    return MsiResult::Success;
}

FakeMsiApi FakeMsiApi::WithProperties(std::vector<FakeRow> properties) {
    FakeMsiApi api;
    api.Queries["SELECT `Property`, `Value` FROM `Property`"].Rows = std::move(properties);
    api.Summary.Integers[MsiSummaryProperty::WordCount] = 2;
    return api;
}

} // namespace VkzTest
