// Boost.Asio and Beast, included the one way that compiles in C++23 with Boost 1.74: <utility>
// first (asio/awaitable.hpp uses std::exchange without including it). Keep this out of widely
// included headers: a file that includes it costs seconds to compile.
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
