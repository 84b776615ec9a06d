export * from './src/node_file.js';
export * from './src/node_http.js';
