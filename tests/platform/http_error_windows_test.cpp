// WinHTTP's error codes read as words, in English, whatever the system's language.
#include <windows.h>
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/http_error_windows.h"
#include "platform/http_send.h"

namespace nimbrel::platform {
namespace {

TEST(WinHttpErrorText, CodesReadAsEnglishWords) {
  // A refused connection is 12029: the text must say so, not "windows error 12029".
  HttpRequest r;
  r.url = "http://127.0.0.1:9/";
  r.timeout = std::chrono::milliseconds(5000);
  HttpResponse answer = httpSend(r);
  ASSERT_EQ(answer.status, 0);
  ASSERT_FALSE(answer.transport.ok());
  EXPECT_EQ(answer.transport.message(),
            "GET http://127.0.0.1:9/: send: a connection with the server could not be established");

  struct Case {
    unsigned long code;
    const char* text;
  };
  const Case cases[] = {
      {12002, "the operation timed out"},
      {12007, "the server name or address could not be resolved"},
      {12029, "a connection with the server could not be established"},
      {12030, "the connection with the server was terminated abnormally"},
  };
  for (const Case& c : cases) EXPECT_EQ(winHttpErrorText(c.code), c.text) << c.code;
}

TEST(WinHttpErrorText, TextsComeFromWinhttpDll) {
  HttpRequest r;  // loads winhttp.dll however the program imports it
  r.url = "http://127.0.0.1:9/";
  httpSend(r);
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  ASSERT_NE(winhttp, nullptr);
  wchar_t buffer[512];
  if (!FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, winhttp, 12029, 0, buffer, 512,
                      nullptr))
    GTEST_SKIP() << "this winhttp.dll carries no message table (Wine's has none); the built-in texts answer";
  EXPECT_EQ(winHttpErrorText(12029), "a connection with the server could not be established");
}

}  // namespace
}  // namespace nimbrel::platform
