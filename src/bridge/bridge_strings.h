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
// Results delivered during one execution pass are evaluated together: one evaluation that calls
// nativeCallback with each result's arguments, in order, keeping each call's answer (the calls
// the page queued meanwhile). The results travel as JSON text, parsed by the page, because a
// script made of thousands of calls takes the page far longer to compile than the data to parse:
//   (function(x,a){...x.nativeCallback.apply(x,a[i])...})(pelmora.require('pelmora/exec'),
//       JSON.parse("[[\"<id>\",<status>,<message>,<keep>,0],...]"))
inline constexpr char kCombinedPrefix[] =
    "(function(x,a){var r=[];for(var i=0;i<a.length;i++){try{r.push(x.nativeCallback.apply(x,a[i]))}"
    "catch(e){r.push('')}}return JSON.stringify(r)})(pelmora.require('pelmora/exec'),JSON.parse(";
inline constexpr char kCombinedSuffix[] = "))";
// The URL scheme with which the page signals that calls are waiting.
inline constexpr char kNudgeScheme[] = "vuro";

}  // namespace pelmora::bridge_strings
