#pragma once
// The expressions the host evaluates against the page-side bridge library.

namespace pelmora::bridge_strings {

inline constexpr char kFetchMessages[] = "pelmora.require('pelmora/exec').nativeFetchMessages()";
// A result is delivered by
//   pelmora.require('pelmora/exec').nativeCallback('<id>',<status>,<message JSON>,<keep 1|0>, 0)
// built piece by piece from this prefix.
inline constexpr char kNativeCallbackPrefix[] = "pelmora.require('pelmora/exec').nativeCallback('";
inline constexpr char kEvalAndFetchPrefix[] = "try{pelmora.require('pelmora/exec').nativeEvalAndFetch(function(){";
inline constexpr char kEvalAndFetchSuffix[] = "})}catch(e){console.log('exeption nativeEvalAndFetch : '+e);};";
// The URL scheme with which the page signals that calls are waiting.
inline constexpr char kNudgeScheme[] = "vuro";

}  // namespace pelmora::bridge_strings
