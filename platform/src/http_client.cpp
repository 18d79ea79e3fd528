#include "platform/http_client.h"

#include "curl_library.h"

namespace platform {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// What the callbacks share for one transfer. A short count from either callback makes libcurl
// end the transfer; `enough` tells such an end apart from a failure.
struct Transfer {
  HttpRead read;
  size_t maxBody;
  std::string* body;
  bool statusLine = false;
  bool enough = false;
  bool tooLong = false;
};

// No exception may cross libcurl's frames.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view bytes(data, size * count);
  try {
    if (transfer->read == HttpRead::kFirstLine) {
      if (size_t feed = bytes.find('\n'); feed != std::string_view::npos) {
        transfer->body->append(bytes.substr(0, feed + 1));
        transfer->enough = true;
        return 0;
      }
    }
    if (transfer->body->size() + bytes.size() > transfer->maxBody) {
      transfer->tooLong = true;
      return 0;
    }
    transfer->body->append(bytes);
    return bytes.size();
  } catch (...) {
    return 0;
  }
}

// A status line has arrived once the first header line is seen; a blank line after a final
// (not 1xx) status ends the headers.
size_t NoteHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "http/")) {
    transfer->statusLine = true;
    size_t code = line.find(' ');
    transfer->enough = false;
    if (transfer->read == HttpRead::kHeaders && code != std::string_view::npos &&
        line.substr(code + 1, 1) != "1")
      transfer->enough = true;  // armed: the blank line below ends this response's headers
    return line.size();
  }
  if (transfer->enough && (line == "\r\n" || line == "\n")) return 0;
  return line.size();
}

HttpReply Failed(const char* why) {
  HttpReply reply;
  reply.error = why;
  return reply;
}

struct CurlList {
  const CurlLibrary& curl;
  curl_slist* head = nullptr;
  ~CurlList() { curl.slist_free_all(head); }
  void Add(const char* header) { head = curl.slist_append(head, header); }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpBounds bounds) : bounds_(bounds) {}

  HttpReply Get(const std::string& url, const std::string& userAgent, HttpRead read) override {
    try {
      // libcurl would take the first path segment of "HTTP:///path" for the host.
      if (SplitUrl(url).host.empty()) return Failed("the URL names no host");
      return Perform(EncodeRequestTarget(url), userAgent, nullptr, read);
    } catch (...) {
      return Failed("out of memory");
    }
  }

  HttpReply PostForm(const std::string& host, const std::string& path, const std::string& body,
                     const std::string& userAgent) override {
    try {
      if (host.empty()) return Failed("the URL names no host");
      std::string target = path.empty() || path[0] != '/' ? "/" + path : path;
      return Perform("http://" + EncodeRequestTarget(host) + ":80" + EncodeRequestTarget(target),
                     userAgent, &body, HttpRead::kWhole);
    } catch (...) {
      return Failed("out of memory");
    }
  }

 private:
  HttpReply Perform(const std::string& url, const std::string& userAgent, const std::string* form,
                    HttpRead read) {
    HttpReply reply;
    std::string loadError;
    const CurlLibrary* library = Curl(&loadError);
    if (!library) {
      reply.error = loadError;
      return reply;
    }
    const CurlLibrary& lib = *library;
    CURL* curl = lib.easy_init();
    if (!curl) {
      reply.error = "no HTTP session";
      return reply;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    Transfer transfer{read, bounds_.maxBody, &reply.body};
    CurlList headers{lib};
    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds_.connect.count()));
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds_.total.count()));
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, NoteHeader);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (!userAgent.empty()) lib.easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    if (form) {
      lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
      lib.easy_setopt(curl, CURLOPT_POST, 1L);
      lib.easy_setopt(curl, CURLOPT_POSTFIELDS, form->data());
      lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
      // These replace libcurl's own Accept and Content-Type; "Expect:" keeps it from adding one.
      headers.Add("Accept: */*");
      headers.Add("Content-Type:application/x-www-form-urlencoded");
      headers.Add("Expect:");
      lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.head);
    }
    CURLcode code = lib.easy_perform(curl);
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    lib.easy_cleanup(curl);

    if (code == CURLE_WRITE_ERROR && transfer.enough) code = CURLE_OK;
    reply.opened = code == CURLE_OK || transfer.statusLine || reply.status != 0;
    reply.readFailed = reply.opened && code != CURLE_OK;
    if (transfer.tooLong)
      reply.error = "the reply is longer than " + std::to_string(bounds_.maxBody) + " bytes";
    else if (code != CURLE_OK)
      reply.error = *errorText ? errorText : lib.easy_strerror(code);
    return reply;
  }

  HttpBounds bounds_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(HttpBounds bounds) {
  return std::make_unique<CurlHttpClient>(bounds);
}

std::string EncodeRequestTarget(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '#' || byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

UrlParts SplitUrl(std::string_view url) {
  if (size_t sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  UrlParts parts;
  parts.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    parts.host =
        std::string(authority.substr(0, close == std::string_view::npos ? close : close + 1));
  } else {
    parts.host = std::string(authority.substr(0, authority.find(':')));
  }
  return parts;
}

}  // namespace platform
