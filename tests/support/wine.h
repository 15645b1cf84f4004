#pragma once
// Where a test must say that Wine cannot show something.
namespace nimbrel::testing {
/// True inside Wine (ntdll exports wine_get_version); false on Windows and elsewhere.
bool runningUnderWine();
}  // namespace nimbrel::testing
