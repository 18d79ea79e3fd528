// Values between a page's script and automation, as the page's script engine saw them: a null
// string is "", an argument left out (undefined) is the empty value, null is a null value.
#include <gtest/gtest.h>

#include "protocol_error.h"
#include "script_session.h"
#include "support/registry_objects.h"

namespace {

using boundary::Variant;
using json = nlohmann::ordered_json;

TEST(PageValues, NullStringsMissingArgumentsAndNulls) {
  boundary::RegistryStore store(testsupport::RegistryPath());
  agentdesk::ScriptSession script(store, [](const std::string&) {});
  agentdesk::ScriptSession page(store, [](const std::string&) {});
  page.SetHooks({{}, {}, true});
  Variant null(boundary::BStr::Null());
  EXPECT_EQ(agentdesk::VariantToJson(null, script), nullptr);
  EXPECT_EQ(agentdesk::VariantToJson(null, page), "");
  EXPECT_EQ(agentdesk::VariantToJson(Variant(boundary::VARIANT_TRUE), page), true);
  EXPECT_EQ(agentdesk::VariantToJson(Variant(int32_t{-7}), page), -7);
  EXPECT_EQ(agentdesk::JsonToVariant(json::parse(R"({"missing":true})"), page), Variant());
  EXPECT_EQ(agentdesk::JsonToVariant(nullptr, page), null);
  EXPECT_THROW(agentdesk::JsonToVariant(json::parse(R"({"missing":1})"), page),
               agentdesk::ProtocolError);
}

}  // namespace
