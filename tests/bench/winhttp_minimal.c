/* The least a Windows program that checks in over WinHTTP needs: one GET every 15 s, nothing
 * else. scripts/bench runs it beside the agent under Wine and compares their memory.
 *   winhttp_minimal HOST PORT PATH
 * Prints one line per answered GET (its status code) and flushes it, so that a caller can
 * count them. */
#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <stdlib.h>

static DWORD getOnce(HINTERNET session, const wchar_t* host, INTERNET_PORT port, const wchar_t* path) {
  DWORD status = 0;
  HINTERNET connection = WinHttpConnect(session, host, port, 0);
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path, NULL, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                 : NULL;
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, NULL)) {
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    char buffer[4096];
    DWORD read = 0;
    while (WinHttpReadData(request, buffer, sizeof buffer, &read) && read > 0) {
    }
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  return status;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: winhttp_minimal HOST PORT PATH\n");
    return 2;
  }
  HINTERNET session = WinHttpOpen(L"winhttp-minimal", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return 1;
  const INTERNET_PORT port = (INTERNET_PORT)_wtoi(argv[2]);
  for (;;) {
    printf("GET %lu\n", (unsigned long)getOnce(session, argv[1], port, argv[3]));
    fflush(stdout);
    Sleep(15000);
  }
}
