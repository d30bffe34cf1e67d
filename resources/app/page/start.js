// Last of the page's scripts: every part is listening, so the link may open.
Vesk.link.start();
