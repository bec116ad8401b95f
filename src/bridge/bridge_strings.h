#pragma once
// The expressions the host evaluates against the page-side bridge library.

namespace pelmora::bridge_strings {

inline constexpr char kFetchMessages[] = "pelmora.require('pelmora/exec').nativeFetchMessages()";
// callback identifier, status, message JSON text, keep-callback 1 or 0; the last is always 0.
inline constexpr char kNativeCallbackFormat[] = "pelmora.require('pelmora/exec').nativeCallback('{}',{},{},{}, 0)";
inline constexpr char kEvalAndFetchPrefix[] = "try{pelmora.require('pelmora/exec').nativeEvalAndFetch(function(){";
inline constexpr char kEvalAndFetchSuffix[] = "})}catch(e){console.log('exeption nativeEvalAndFetch : '+e);};";
// The URL scheme with which the page signals that calls are waiting.
inline constexpr char kNudgeScheme[] = "vuro";

}  // namespace pelmora::bridge_strings
