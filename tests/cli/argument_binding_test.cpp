// Each argument of the table fills its field through a member pointer: a
// parser whose value does not fit the field, or a shape that does not fit the
// field's type, does not compile.
#include "zuv/cli/argument_binding.hpp"

#include "zuv/cli/argument_values.hpp"

namespace zuv::cli {
namespace {

template <auto member, auto parse>
concept BindsPositional = requires { positional("field", member, parse); };
template <auto member, auto parse>
concept BindsOptional = requires { optional_option("field", member, parse); };
template <auto member, auto parse>
concept BindsRepeatable = requires { repeatable_option("field", member, parse); };

static_assert(BindsPositional<&ExchangePlan::sender, &to_u16>);
static_assert(!BindsPositional<&ExchangePlan::sender, &to_u32>);
static_assert(!BindsPositional<&ExchangePlan::output, &to_path>);
static_assert(BindsOptional<&ExchangePlan::output, &to_path>);
static_assert(!BindsOptional<&ExchangePlan::count, &to_u32>);
static_assert(BindsRepeatable<&ObjectLink::symbol, &to_symbol>);
static_assert(!BindsRepeatable<&ObjectLink::base, &to_address>);
static_assert(!BindsRepeatable<&ObjectLink::symbol, &to_named_path>);

}  // namespace
}  // namespace zuv::cli
