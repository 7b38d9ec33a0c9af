// What nearly every test file includes, compiled once for all the test
// suites (cmake/FernhopModules.cmake): parsing GoogleTest and these standard
// headers was most of a small test file's compile time. Only third-party and
// standard headers belong here; a project header would rebuild every test
// whenever it changed. Test files still include what they use, so they build
// the same with FERNHOP_PRECOMPILE_TEST_HEADERS=OFF.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
