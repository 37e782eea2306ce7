// Each argument of the table fills its field through a member pointer, and
// the field's type gives its shape: a parser whose value does not fit the
// field, or a field that does not fit the shape, does not compile.
#include "zuv/cli/command_line/argument_binding.hpp"

#include "zuv/cli/command_line/values.hpp"

namespace zuv::cli {
namespace {

template <auto member, auto parse>
concept BindsPositional = requires {
  positional("field", member, parse);
};
template <auto member, auto parse>
concept BindsOption = requires {
  option("field", member, parse);
};
template <auto member, auto parse>
concept BindsTrailing = requires {
  trailing("field", member, parse);
};

static_assert(BindsPositional<&ExchangePlan::sender, &to_u16>);
static_assert(BindsPositional<&ObjectLink::objects, &to_path>);
static_assert(!BindsPositional<&ExchangePlan::sender, &to_u32>);
static_assert(!BindsPositional<&ExchangePlan::output, &to_path>);  // a positional is never optional

static_assert(BindsOption<&ExchangePlan::output, &to_path>);
static_assert(BindsOption<&ObjectLink::base, &to_address>);
static_assert(BindsOption<&ObjectLink::symbol, &to_symbol>);
static_assert(!BindsOption<&ObjectLink::symbol, &to_named_path>);
static_assert(!BindsOption<&EncoderPlan::tiles, &to_u32>);

static_assert(BindsTrailing<&KernelCompile::flags, &to_text>);
static_assert(!BindsTrailing<&KernelCompile::name, &to_text>);

}  // namespace
}  // namespace zuv::cli
