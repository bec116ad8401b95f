export const label = 'sum'; export function add(a, b) { return a + b; }
