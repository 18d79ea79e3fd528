#pragma once
// The four frame bytes of the upload protocol.
namespace sendaro {

constexpr unsigned char kPfStart = 0xFF;  // PF_START: starts a request or reply
constexpr unsigned char kPfEnd = 0xFE;    // PF_END: ends it
constexpr unsigned char kPfSep = 0xFD;    // PF_SEP: between request fields, before reply fields
constexpr unsigned char kPfChk = 0xFC;    // PF_CHK: ends a data chunk; answered with one byte

}  // namespace sendaro
