#pragma once
// Received HTML mail shown by a real browser (Debian's chromium, headless), for tests that look
// at what a reader would see.

#include <QImage>

#include <string>

// Where chromium is installed; empty where it is not.
std::string ChromiumPath();

// A PNG of a solid red block of width × height.
std::string RedPng(int width, int height);

// Writes the HTML part of message (as the server stored it) into folder as index.html, each
// cid: picture beside it as a file of its own and the HTML pointing at that file, and has
// chromium take a screenshot of it (800 × 600) into shot. Returns what went wrong, or "".
std::string RenderHtmlMail(const std::string& message, const std::string& folder, const std::string& shot);

// The pixels of image that are plainly red, and those that are dark (text).
int CountRedPixels(const QImage& image);
int CountDarkPixels(const QImage& image);
