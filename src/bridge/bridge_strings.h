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
// Results delivered during one execution pass are evaluated together, each expression exactly
// as above, in order, and each one's answer (the calls the page queued meanwhile) kept:
//   (function(){var r=[];try{r.push(<expr 1>)}catch(e){r.push('')}...;return JSON.stringify(r)})()
inline constexpr char kCombinedPrefix[] = "(function(){var r=[];";
inline constexpr char kCombinedItemPrefix[] = "try{r.push(";
inline constexpr char kCombinedItemSuffix[] = ")}catch(e){r.push('')}";
inline constexpr char kCombinedSuffix[] = "return JSON.stringify(r)})()";
// The URL scheme with which the page signals that calls are waiting.
inline constexpr char kNudgeScheme[] = "vuro";

}  // namespace pelmora::bridge_strings
