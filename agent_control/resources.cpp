/*
 * A switch over compile-time ids returns views of string literals, so a result stays valid for the
 * program's whole life.
 */
#include "resources.h"

namespace corvane {

std::string_view ResourceString(int id) {
  switch (id) {
    case IDS_CORVANE: return "Corvane Control";
    case IDS_CORVANE_PPG: return "Corvane Property Page";
    case IDS_CORVANE_PPG_CAPTION: return "General";
    case IDS_CREATE_SOCKET_FAILED: return "创建Socket失败！";
    case IDS_OPEN_PORT_FAILED: return "打开Socket端口失败！";
  }
  return "";
}

}  // namespace corvane
