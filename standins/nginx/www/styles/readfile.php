<?php
readfile($body);
