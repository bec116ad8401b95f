// Replaced while the page runs: Vite's hot module replacement brings the new value in.
export const generation: number = 1;
