// The failure mapping: each kind's exception type and prefix, and the guard
// that turns escaping C++ exceptions into Python ones.
#include "errors.hpp"

#include <new>
#include <stdexcept>

#include "python_fixture.hpp"
#include "support/error.hpp"

namespace kelvra {
namespace {

using ErrorsTest = testing::PythonTest;

// Each case expects raise_error to return nullptr, so a caller can return its result directly as a
// failed Python call. take_error then reads and clears the pending error as "TypeName: message".
// In this table Statement alone maps to ValueError. Internal and ForeignThread pass the message
// through with no prefix.
TEST_F(ErrorsTest, EachFailureHasItsTypeAndPrefix) {
    const struct {
        Failure failure;
        const char* expected;
    } cases[] = {
        {Failure::Open, "RuntimeError: open failed: m"},
        {Failure::Save, "RuntimeError: save: m"},
        {Failure::SaveCatalog, "RuntimeError: save catalog: m"},
        {Failure::LoadCsv, "RuntimeError: load csv: m"},
        {Failure::LoadJson, "RuntimeError: load json: m"},
        {Failure::ReopenDefault, "RuntimeError: reopen to install DEFAULT: m"},
        {Failure::PersistCatalog, "RuntimeError: persist catalog: m"},
        {Failure::Statement, "ValueError: m"},
        {Failure::Storage, "RuntimeError: storage error: m"},
        {Failure::Internal, "RuntimeError: m"},
        {Failure::ForeignThread, "RuntimeError: m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raise_error(c.failure, "m"), nullptr);
        EXPECT_EQ(take_error(), c.expected);
    }
}

// Byte 0xff is not valid UTF-8. The expected text carries U+FFFD (bytes EF BF BD) in its place, so
// a damaged message still arrives as a replacement character rather than becoming a second error.
TEST_F(ErrorsTest, MessagesWithDamagedBytesStillArrive) {
    raise_error(Failure::Statement, "bad \xff byte");
    EXPECT_EQ(take_error(), "ValueError: bad \xef\xbf\xbd byte");
}

TEST_F(ErrorsTest, GuardTurnsCppExceptionsIntoPythonOnes) {
    // support::internal_error throws, so the lambda never returns. The guard catches the
    // exception, returns nullptr and leaves a RuntimeError whose text reads "internal error:
    // broken".
    EXPECT_EQ(guarded([]() -> PyObject* { support::internal_error("broken"); }), nullptr);
    EXPECT_EQ(take_error(), "RuntimeError: internal error: broken");
    // A std::runtime_error keeps its what() text with no prefix. std::bad_alloc becomes
    // MemoryError with an empty message. A thrown value of a non-exception type, such as the int
    // 42, becomes "internal error: unknown exception".
    EXPECT_EQ(guarded([]() -> PyObject* { throw std::runtime_error("read failed"); }), nullptr);
    EXPECT_EQ(take_error(), "RuntimeError: read failed");
    EXPECT_EQ(guarded([]() -> PyObject* { throw std::bad_alloc(); }), nullptr);
    EXPECT_EQ(take_error(), "MemoryError: ");
    EXPECT_EQ(guarded([]() -> PyObject* { throw 42; }), nullptr);
    EXPECT_EQ(take_error(), "RuntimeError: internal error: unknown exception");
}

}  // namespace
}  // namespace kelvra
