// The leapfrog search is declared in ltj_algorithm.hpp and compiled in
// ltj_algorithm.cpp; including this header is including that one.
#pragma once

#include "runtime/ltj/ltj_algorithm.hpp"
