<?php
// The server sends the file itself.
header('X-Accel-Redirect: /protected/body');
