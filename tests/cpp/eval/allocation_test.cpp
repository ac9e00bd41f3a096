// Scalar arithmetic, comparison and logic over scalar bindings allocate
// nothing: the replaced global allocation functions of this test binary count
// every allocation made while such an expression is evaluated.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "eval_fixture.hpp"

namespace {
thread_local std::size_t allocations = 0;
}

namespace {
void* counted_alloc(std::size_t size) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* counted_alloc_or_throw(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Every plain and nothrow form, so that each allocation pairs with its release.
void* operator new(std::size_t size) { return counted_alloc_or_throw(size); }
void* operator new[](std::size_t size) { return counted_alloc_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kelvra::eval_test {
namespace {

using AllocationTest = EvalFixture;

TEST_F(AllocationTest, ScalarExpressionsAllocateNothing) {
    row.extend_scalar(var("x"), Value(4));
    row.extend_scalar(var("y"), Value(2.5));
    row.extend(var("n"), PathValue::node(1));
    // ((x + 1) * 2 > y AND NOT (x = y)) OR (x / 3 <= -y) OR (n = n) OR x IN [1, 4]
    const Expr e = B(BinOp::Or,
                     B(BinOp::Or,
                       B(BinOp::And, B(BinOp::Gt, B(BinOp::Mul, B(BinOp::Add, V("x"), C(1)), C(2)), V("y")),
                         U(UnOp::Not, B(BinOp::Eq, V("x"), V("y")))),
                       B(BinOp::Le, B(BinOp::Div, V("x"), C(3)), U(UnOp::Neg, V("y")))),
                     B(BinOp::Or, B(BinOp::Eq, V("n"), V("n")), B(BinOp::In, V("x"), C(list({1, 4})))));
    ASSERT_TRUE(eval(e).has_value());  // warm-up
    const std::size_t before = allocations;
    const ExprResult r = eval(e);
    const std::size_t made = allocations - before;
    EXPECT_EVAL_VALUE(r, Value(true));
    EXPECT_EQ(made, 0u);
}

}  // namespace
}  // namespace kelvra::eval_test
