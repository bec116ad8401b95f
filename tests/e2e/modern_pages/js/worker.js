import { add } from "../lib/math.js";
onmessage = (event) => postMessage(add(event.data, event.data));
