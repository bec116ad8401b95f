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
// Results delivered during one execution pass are evaluated together: one evaluation that hands
// them to nativeResults, which delivers each in order and answers the calls the page queued
// meanwhile (a page library without it gets nativeCallback called with each result's arguments,
// each call's answer kept). The results travel as JSON text, parsed by the page, because a
// script made of thousands of calls takes the page far longer to compile than the data to parse:
//   (function(x,a){...x.nativeResults(a)...})(pelmora.require('pelmora/exec'),
//       JSON.parse("[[\"<id>\",<status>,<message>,<keep>,0],...]"))
inline constexpr char kCombinedPrefix[] =
    "(function(x,a){if(typeof x.nativeResults==='function')return x.nativeResults(a);"
    "var r=[];for(var i=0;i<a.length;i++){try{r.push(x.nativeCallback.apply(x,a[i]))}"
    "catch(e){r.push('')}}return JSON.stringify(r)})(pelmora.require('pelmora/exec'),JSON.parse(";
inline constexpr char kCombinedSuffix[] = "))";
// The same for a page library known to have nativeResults: the results as the call's argument,
// a script that JavaScriptCore reads as data (a JSONP-like call), without a string to unquote:
//   pelmora.exec.nativeResults([["<id>",<status>,<message>,<keep>,0],...])
inline constexpr char kResultListPrefix[] = "pelmora.exec.nativeResults(";
inline constexpr char kResultListSuffix[] = ")";
// The URL scheme with which the page signals that calls are waiting.
inline constexpr char kNudgeScheme[] = "vuro";

}  // namespace pelmora::bridge_strings
