/*
 * Reduces decisions and operation states to plain verdicts, without changing anything.
 */
#include "Vestrel/Ilvane/Policy/Api/OperationResponses.h"

namespace Vestrel::Ilvane::Policy::Api {

bool IsAllowed(const DecisionInfo& decision) { return decision.Decision == Decision::Allow; }

bool IsAccepted(const ExecutionResponse& response) {
    // Allow alone is not acceptance: the operation must be present, tested before it is
    // dereferenced, and carry a non-empty id.
    return IsAllowed(response.Decision) && response.Operation && !response.Operation->OperationId.empty();
}

OperationOutcome OutcomeOf(OperationStatus status) {
    switch (status) {
    case OperationStatus::Starting:
    case OperationStatus::Running:
    case OperationStatus::Canceling: return OperationOutcome::Pending;
    case OperationStatus::Completed: return OperationOutcome::Succeeded;
    case OperationStatus::Canceled: return OperationOutcome::Canceled;
    case OperationStatus::Failed: return OperationOutcome::Failed;
    }
    // Reached by a value outside the enumerators, which so counts as Failed and not as Pending.
    return OperationOutcome::Failed;
}

} // namespace Vestrel::Ilvane::Policy::Api
