export * from './src/plan.js';
export * from './src/stream.js';
export * from './src/http.js';
