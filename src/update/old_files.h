#pragma once

namespace nimbrel {

/// Deletes parked programs of earlier updates ("<program>.old", "<program>.old-<seconds>");
/// ones still running stay for a later start.
void sweepOld();

}  // namespace nimbrel
