<?php
header('Content-Length: ' . filesize($body));
readfile($body);
