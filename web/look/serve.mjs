// Serves web/dist on 127.0.0.1 as the window does, with a stand-in bridge script
// placed before the page's module script; without one (mockFile null) as it stands.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png',
};

export async function startServer(distDir, mockFile) {
  const mock = mockFile && (await readFile(mockFile));
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (mock && path === '/__look/mock.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(mock);
      return;
    }
    const key = path === '/' ? '/index.html' : path;
    const file = join(distDir, normalize(key));
    if (!file.startsWith(distDir)) {
      res.writeHead(404).end();
      return;
    }
    try {
      let body = await readFile(file);
      if (mock && key === '/index.html') {
        body = body
          .toString()
          .replace('<script type="module"', '<script src="/__look/mock.js"></script>\n    $&');
      }
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
