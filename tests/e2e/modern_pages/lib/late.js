export function late() { return 'loaded late'; }
