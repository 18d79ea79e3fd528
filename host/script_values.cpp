// Conversion between the page protocol's JSON values and automation values.
#include "boundary/values/codepage.h"
#include "protocol_error.h"
#include "script_session.h"

namespace agentdesk {

using boundary::Variant;
using json = nlohmann::ordered_json;

// Throws ProtocolError for whatever has no automation form, so a caller never gets a
// half-converted value. Arrays end in the default branch and are refused, even empty ones.
Variant JsonToVariant(const json& value, ScriptSession& session) {
  switch (value.type()) {
    // A null string, not the empty variant; VariantToJson turns it back into null unless
    // nullStringAsEmpty is set.
    case json::value_t::null: return Variant(boundary::BStr::Null());
    case json::value_t::boolean: return Variant::MakeBool(value.get<bool>());
    case json::value_t::string:
      return Variant(boundary::FromUtf8(value.get_ref<const std::string&>()));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Must come before the signed read: 18446744073709551615 read as int64_t would wrap to -1
      // and pass the 32-bit range check below. 3000000000 leaves here as a double.
      if (value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX)
        return Variant(value.get<double>());
      int64_t number = value.get<int64_t>();
      if (number >= INT32_MIN && number <= INT32_MAX) return Variant(static_cast<int32_t>(number));
      // Only values below INT32_MIN get here, such as -3000000000; a double is exact only up to
      // 2^53 in magnitude.
      return Variant(static_cast<double>(number));
    }
    case json::value_t::number_float: return Variant(value.get<double>());
    case json::value_t::object:
      // The size check refuses an object with further keys. An id such as 1.0 is a float, so it
      // fails here and ends as a type mismatch.
      if (value.size() == 1 && value.contains("object") && value["object"].is_number_integer()) {
        boundary::IDispatch* object = session.Object(value["object"].get<int64_t>());
        if (!object) throw ProtocolError{boundary::E_INVALIDARG, "no such object"};
        return Variant(boundary::ComPtr<boundary::IDispatch>(object));
      }
      // An argument left out in the middle of a list (undefined in a page): the empty variant.
      if (value.size() == 1 && value.contains("missing") && value["missing"] == true)
        return Variant();
      break;
    default: break;
  }
  // Named by its type only: the value itself may be anything the page sent.
  throw ProtocolError{boundary::DISP_E_TYPEMISMATCH,
                      std::string("unsupported value: a JSON ") + value.type_name() +
                          (value.is_object() ? " other than {\"object\":n}" : "")};
}

// Lossy by design of the value forms: types without a case become null rather than an error.
json VariantToJson(const Variant& source, ScriptSession& session) {
  const Variant& value = source.Deref();
  switch (value.Type()) {
    case boundary::VT_BOOL: return value.Bool() != 0;
    case boundary::VT_I2: return value.I2();
    case boundary::VT_I4: return value.I4();
    // Widened to double, so a float 0.1 goes out as 0.10000000149011612.
    case boundary::VT_R4: return value.R4();
    case boundary::VT_R8: return value.R8();
    case boundary::VT_BSTR:
      if (value.Str().IsNull()) return session.Hooks().nullStringAsEmpty ? json("") : json(nullptr);
      return boundary::ToUtf8(value.Str().Text());
    case boundary::VT_DISPATCH:
      if (!value.Dispatch()) return nullptr;
      // IdOf adds an object the session does not yet hold, so converting a result can grow the
      // session's table and the page can use the id in later requests.
      return json{{"object", session.IdOf(value.Dispatch())}};
    default: return nullptr;
  }
}

// Codes outside the list share one general text, so the result is never empty.
std::string DescribeCode(boundary::HRESULT code) {
  using namespace boundary;
  switch (code) {
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case DISP_E_OVERFLOW: return "Out of present range";
    case CTL_E_SETNOTSUPPORTED: return "Property is read-only";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_INVALIDARG: return "Invalid argument";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CONNECT_E_NOCONNECTION: return "The object has no events";
  }
  return "Automation error";
}

}  // namespace agentdesk
